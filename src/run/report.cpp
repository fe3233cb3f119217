// The listing line of one file, in column form or as "digest  name".
#include "run/report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pipeline/file_hasher.h"
#include "output/lines_in_order.h"
#include "output/percent.h"
#include "output/progress.h"
#include "run/run_state.h"
#include "output/unix_names.h"
#include "host/host.h"

namespace {

constexpr size_t kFieldWidth = 41;
constexpr size_t kCutLength = 38;  // bytes kept of a longer name, before "..."

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Where a name longer than the field is cut: at kCutLength, or before the
// character that the cut would split, in the encoding the host names come in.
size_t CutPoint(const char* name) { return HostCharacterCut(name, kCutLength); }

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

// The column form: the name field and the four blank columns of the
// indicator go out before the file is read (unless the progress line holds
// them back), the rest once it is done.
void WriteLineStart(const char* label) {
  if (runOptions.unixStyle) return;
  char field[kFieldWidth + 1];
  BuildNameField(label, field);
  std::printf("%-41s ", field);
  std::fputs("    ", stdout);
}

void BeginLine(const char* label) { BeginFileLine(WriteLineStart, label); }

void ShowPercent(int percent, bool) { WritePercentFigure(percent, true); }

void EndColumnsLine(HashOutcome outcome, const char* digestText, bool large, bool percentShown) {
  switch (outcome) {
    case HashOutcome::kHashed:
      if (large && !runOptions.noPercent) WritePercentFigure(100, true);
      std::printf(" %s\n", digestText);
      break;
    case HashOutcome::kOpenFailed: std::fputs("Unable to open!\n", stdout); break;
    case HashOutcome::kReadFailed:
      if (percentShown) ErasePercentFigure(true);
      std::fputs("Unable to read!\n", stdout);
      break;
  }
}

void EndLine(const char* label, HashOutcome outcome, const char* digestText, bool large,
             bool percentShown) {
  FileLineEnding();
  if (runOptions.unixStyle) {
    WriteUnixLine(label, outcome, digestText);
  } else {
    EndColumnsLine(outcome, digestText, large, percentShown);
  }
}

// ---------------------------------------------------------------------------
// One stream: each file is hashed while its line is on screen.

bool percentShown = false;  // of the line being written

void ShowProgress(uint64_t bytesRead, uint64_t fileSize) {
  ShowPercent(PercentDone(bytesRead, fileSize), percentShown);
  percentShown = true;
}

void ReportInOneStream(HostDirectory directory, const char* name, const char* label) {
  BeginLine(label);
  percentShown = false;
  FileHasher hasher(RunEngine(), runOptions.noPercent ? nullptr : ShowProgress);
  HashOutcome outcome = hasher.HashFile(directory, name);
  const char* digestText = nullptr;
  if (outcome == HashOutcome::kHashed) {
    runTotals.totalBytes += hasher.BytesRead();
    runTotals.totalMilliseconds += hasher.Milliseconds();
    digestText = hasher.DigestText();
  }
  EndLine(label, outcome, digestText, hasher.IsLarge(), percentShown);
}

}  // namespace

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

void StartReports(unsigned workers, const LaneEngine& engine) {
  StartLines(workers, engine, {BeginLine, ShowPercent, EndLine, !runOptions.noPercent});
}

void ReportFile(HostDirectory directory, const char* name, const char* label) {
  ProgressFileFound();
  if (LinesInOrder* lines = RunLines()) {
    lines->Add(directory, name, label);
  } else {
    ReportInOneStream(directory, name, label);
  }
}
