// The listing line of one file, in column form or as "digest  name".
#include "frontend/report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "digest/file_hasher.h"
#include "frontend/check.h"
#include "frontend/lines_in_order.h"
#include "frontend/run_state.h"
#include "host/host.h"

namespace {

constexpr size_t kFieldWidth = 41;
constexpr size_t kCutLength = 38;  // bytes kept of a longer name, before "..."

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Where a name longer than the field is cut: at kCutLength, or before the
// character that the cut would split, in the encoding the host names come in.
size_t CutPoint(const char* name) { return HostCharacterCut(name, kCutLength); }

// md5sum's convention for names that would break a line: a leading backslash
// on the line, and "\\", "\n", "\r" in the name. A backslash that separates
// directories (on Windows, where no name holds one) stays as it is.
bool IsEscaped(char c) { return c == '\n' || c == '\r' || (c == '\\' && kHostSeparator != '\\'); }

void WriteEscapedName(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (!IsEscaped(*p)) {
      std::putchar(*p);
    } else {
      std::fputs(*p == '\\' ? "\\\\" : *p == '\n' ? "\\n" : "\\r", stdout);
    }
  }
}

// "digest  name"; the messages for a file that could not be read carry the
// name escaped the same way, so that no name can pass for a digest line.
void WriteUnixLine(const char* name, HashOutcome outcome, const char* digestText) {
  if (outcome == HashOutcome::kHashed) {
    if (NameNeedsEscape(name)) std::putchar('\\');
    std::printf("%s  ", digestText);
  } else {
    std::fputs(outcome == HashOutcome::kOpenFailed ? "hashtally: Unable to open "
                                                   : "hashtally: Unable to read ",
               stdout);
  }
  WriteUnixName(name);
  std::putchar('\n');
}

// The column form: the name field and the four columns of the indicator go
// out before the file is read, the rest once it is done.
void BeginColumnsLine(const char* name) {
  char field[kFieldWidth + 1];
  BuildNameField(name, field);
  std::printf("%-41s ", field);
  std::fputs("    ", stdout);
}

void WritePercent(int percent) { std::printf("\b\b\b\b%3d%%", percent); }

void EndColumnsLine(HashOutcome outcome, const char* digestText, bool large, bool percentShown) {
  switch (outcome) {
    case HashOutcome::kHashed:
      if (large && !runOptions.noPercent) std::fputs("\b\b\b\b100%", stdout);
      std::printf(" %s\n", digestText);
      break;
    case HashOutcome::kOpenFailed: std::fputs("Unable to open!\n", stdout); break;
    case HashOutcome::kReadFailed:
      if (percentShown) std::fputs("\b\b\b\b    ", stdout);
      std::fputs("Unable to read!\n", stdout);
      break;
  }
}

// ---------------------------------------------------------------------------
// One stream: each file is hashed while its line is on screen.

bool percentShown = false;  // of the line being written

void ShowProgress(uint64_t bytesRead, uint64_t fileSize) {
  WritePercent(PercentDone(bytesRead, fileSize));
  percentShown = true;
}

void ReportInOneStream(const char* name, const char* label) {
  if (!runOptions.unixStyle) BeginColumnsLine(label);
  percentShown = false;
  FileHasher hasher(runOptions.noPercent ? nullptr : ShowProgress);
  HashOutcome outcome = hasher.HashFile(name);
  const char* digestText = nullptr;
  if (outcome == HashOutcome::kHashed) {
    runTotals.totalBytes += hasher.BytesRead();
    runTotals.totalMilliseconds += hasher.Milliseconds();
    digestText = hasher.DigestText();
  }
  if (runOptions.unixStyle) {
    WriteUnixLine(label, outcome, digestText);
  } else {
    EndColumnsLine(outcome, digestText, hasher.IsLarge(), percentShown);
  }
}

// ---------------------------------------------------------------------------
// With workers: files are opened as the walk meets them and hashed ahead;
// their lines are written oldest first, each begun once the line before it
// is complete, with the indicator counting while the file is hashed.

std::unique_ptr<LinesInOrder> lines;

// Texts (directory lines, warnings) wait behind the files reported before
// them, so that a directory does not hold up the walk until every line above
// it is written.
struct QueuedText {
  uint64_t afterFiles;  // written once this many file lines are
  bool warning;         // to standard error
  std::string text;
};
std::deque<QueuedText> queuedTexts;
size_t queuedBytes = 0;
uint64_t filesReported = 0;
uint64_t linesWritten = 0;
// Beyond this the walk waits for lines to be written: a run of empty
// directories behind a large file costs no more memory than this.
constexpr size_t kMostQueuedBytes = 64 * 1024;

// A warning follows everything on standard output before it, also when both
// streams go to one file.
void WriteText(bool warning, const char* text) {
  if (warning) {
    std::fflush(stdout);
    std::fputs(text, stderr);
  } else {
    std::fputs(text, stdout);
  }
}

void WriteTextsDue() {
  while (!queuedTexts.empty() && queuedTexts.front().afterFiles <= linesWritten) {
    const QueuedText& due = queuedTexts.front();
    WriteText(due.warning, due.text.c_str());
    queuedBytes -= due.text.size();
    queuedTexts.pop_front();
  }
}

void BeginLine(const char* label) {
  if (!runOptions.unixStyle) BeginColumnsLine(label);
}

void ShowPercent(int percent, bool) { WritePercent(percent); }

void EndLine(const char* label, HashOutcome outcome, const char* digestText, bool large,
             bool percentShown) {
  if (runOptions.unixStyle) {
    WriteUnixLine(label, outcome, digestText);
  } else {
    EndColumnsLine(outcome, digestText, large, percentShown);
  }
  ++linesWritten;
  WriteTextsDue();
}

void QueueText(bool warning, const char* text) {
  size_t length = std::strlen(text);
  while (lines && !lines->IsEmpty() && queuedBytes + length > kMostQueuedBytes) {
    lines->WriteOldest(true);
  }
  if (!lines || lines->IsEmpty()) {
    FinishPendingChecks();  // with -c, the results before it
    WriteTextsDue();
    WriteText(warning, text);
    return;
  }
  queuedTexts.push_back({filesReported, warning, text});
  queuedBytes += length;
}

}  // namespace

bool NameNeedsEscape(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (IsEscaped(*p)) return true;
  }
  return false;
}

void WriteUnixName(const char* name) {
  if (NameNeedsEscape(name)) {
    WriteEscapedName(name);
  } else {
    std::fputs(name, stdout);
  }
}

void BuildNameField(const char* name, char* field) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  size_t length = std::strlen(name);
  size_t kept = length <= kFieldWidth ? length : CutPoint(name);
  for (size_t i = 0; i < kept; ++i) field[i] = IsControl(bytes[i]) ? '?' : name[i];
  if (kept < length) {
    std::memcpy(field + kept, "...", 3);
    kept += 3;
  }
  std::memset(field + kept, ' ', kFieldWidth - kept);
  field[kFieldWidth] = '\0';
}

void StartReports(unsigned workers, const Md5LaneEngine& engine) {
  if (workers == 0) return;
  lines = LinesInOrder::Create(engine, workers, {BeginLine, ShowPercent, EndLine, !runOptions.noPercent});
}

void ReportFile(const char* name, const char* label, bool alone) {
  if (runOptions.checkLists) return CheckList(name);
  if (lines) {
    lines->Add(name, label, alone);
    ++filesReported;
  } else {
    ReportInOneStream(name, label);
  }
}

void ReportText(const char* text) { QueueText(false, text); }

void ReportWarning(const char* text) { QueueText(true, text); }

void OpenPendingFiles() {
  OpenPendingChecks();
  if (lines) lines->OpenWaiting();
}

void FinishPendingReports() {
  FinishPendingChecks();
  if (!lines) return;
  lines->Finish();
  WriteTextsDue();
}

void StopReports() { lines.reset(); }
