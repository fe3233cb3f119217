// -c: each list is read as a stream, chunk by chunk; its entries are hashed as
// a listing's files are (one stream, or workers with the files in flight) and
// their result lines written in list order.
#include "frontend/check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "digest/file_hasher.h"
#include "frontend/check_line.h"
#include "frontend/lines_in_order.h"
#include "frontend/listed_names.h"
#include "frontend/percent.h"
#include "frontend/run_state.h"
#include "frontend/unix_names.h"
#include "host/host.h"

namespace {

// Longer than any path a host opens: such an entry fails without taking a
// place in the queue, so that the queue's memory stays small.
constexpr size_t kLongestName = 4095;

struct Entry {
  std::string name;
  unsigned char digest[16];
};

enum class Result { kOk, kFailed, kUnreadable };

struct Counts {
  uint64_t mismatched = 0;
  uint64_t unreadable = 0;
  uint64_t improper = 0;          // lines, of lists that had entries
  bool listWithoutEntries = false;
} counts;

bool listFailed = false;
bool showPercent = false;  // on a console, unless -n

// ---------------------------------------------------------------------------
// Result lines: the name, escaped as a -u line escapes it, then the word. The
// name goes out before the file is read, so that the percent figure of a
// large file can count behind it on a console.

void BeginResultLine(const char* name) {
  if (NameNeedsEscape(name)) std::putchar('\\');
  WriteUnixName(name);
  std::fputs(": ", stdout);
}

Result Compare(HashOutcome outcome, const char* digestText, const unsigned char expected[16]) {
  if (outcome != HashOutcome::kHashed) return Result::kUnreadable;
  char expectedText[33];
  DigestToText(expected, 16, expectedText);
  return std::strcmp(digestText, expectedText) == 0 ? Result::kOk : Result::kFailed;
}

void EndResultLine(Result result, bool percentShown) {
  static const char* const kWords[] = {"OK", "FAILED", "FAILED open or read"};
  if (percentShown) ErasePercentFigure(false);
  std::fputs(kWords[static_cast<int>(result)], stdout);
  std::putchar('\n');
  if (result == Result::kFailed) ++counts.mismatched;
  if (result == Result::kUnreadable) ++counts.unreadable;
}

// ---------------------------------------------------------------------------
// One stream: each file is hashed while its line is on screen.

bool percentShown = false;  // of the line being written

void ShowProgress(uint64_t bytesRead, uint64_t fileSize) {
  WritePercentFigure(PercentDone(bytesRead, fileSize), percentShown);
  percentShown = true;
}

void CheckInOneStream(const Entry& entry) {
  BeginResultLine(entry.name.c_str());
  percentShown = false;
  FileHasher hasher(RunEngine(), showPercent ? ShowProgress : nullptr);
  std::string converted;
  HashOutcome outcome = hasher.HashFile(nullptr, ListedNameToOpen(nullptr, entry.name, &converted));
  const char* digestText = "";
  if (outcome == HashOutcome::kHashed) {
    runTotals.totalBytes += hasher.BytesRead();
    runTotals.totalMilliseconds += hasher.Milliseconds();
    digestText = hasher.DigestText();
  }
  EndResultLine(Compare(outcome, digestText, entry.digest), percentShown);
}

// ---------------------------------------------------------------------------
// With workers: files are opened as the list names them and hashed ahead;
// `queued` holds what each file in flight is expected to give, oldest first.

std::deque<Entry> queued;

void BeginQueuedLine(const char*) { BeginResultLine(queued.front().name.c_str()); }

void EndQueuedLine(const char*, HashOutcome outcome, const char* digestText, bool,
                   bool percentShown) {
  EndResultLine(Compare(outcome, digestText, queued.front().digest), percentShown);
  queued.pop_front();
}

void CheckAhead(LinesInOrder* lines, Entry&& entry) {
  WithMemoryOfTheFilesInFlight([&entry] { queued.push_back(std::move(entry)); });
  std::string converted;
  lines->Add(nullptr, ListedNameToOpen(nullptr, queued.back().name, &converted), nullptr);
}

// ---------------------------------------------------------------------------
// The list.

void CheckEntry(Entry&& entry) {
  if (entry.name.size() > kLongestName) {
    FinishPendingLines();
    BeginResultLine(entry.name.c_str());
    EndResultLine(Result::kUnreadable, false);
  } else if (LinesInOrder* lines = RunLines()) {
    CheckAhead(lines, std::move(entry));
  } else {
    CheckInOneStream(entry);
  }
}

struct ListState {
  bool firstLine = true;
  uint64_t entries = 0;
  uint64_t improper = 0;
};

void TakeLine(const ListLineCutter& cutter, ListState* list) {
  Entry entry;
  ListLineKind kind = ListLineKind::kImproper;
  if (!cutter.Overlong()) {
    WithMemoryOfTheFilesInFlight([&] {
      kind = ParseListLine(cutter.Line().data(), cutter.Line().size(), list->firstLine,
                           entry.digest, &entry.name);
    });
  }
  list->firstLine = false;
  switch (kind) {
    case ListLineKind::kEntry:
      ++list->entries;
      CheckEntry(std::move(entry));
      break;
    case ListLineKind::kImproper: ++list->improper; break;
    case ListLineKind::kPassedOver: break;
  }
}

// Reads the list to its end and checks each entry. False when a read failed.
bool CheckLines(HANDLE list, ListState* state) {
  static char chunk[64 * 1024];
  ListLineCutter cutter;
  DWORD got = 0;
  do {
    if (!ReadFile(list, chunk, sizeof chunk, &got, nullptr)) return false;
    size_t position = 0;
    while (position < got) {
      if (cutter.Take(chunk, got, &position)) {
        TakeLine(cutter, state);
        cutter.Clear();
      }
    }
  } while (got != 0);
  if (cutter.Finish()) TakeLine(cutter, state);
  return true;
}

// Results still pending go out first, so that they stand before the message.
void FailList(const char* message, const char* name) {
  FinishPendingLines();
  std::fputs(message, stderr);
  if (name != nullptr) std::fprintf(stderr, "%s\n", name);
  listFailed = true;
}

void WriteWarning(uint64_t count, const char* one, const char* many) {
  if (count == 0) return;
  std::fprintf(stderr, "hashtally: WARNING: %llu %s\n", static_cast<unsigned long long>(count),
               count == 1 ? one : many);
}

}  // namespace

void StartChecks(unsigned workers, const LaneEngine& engine) {
  showPercent = !runOptions.noPercent && HostOutputIsConsole();
  StartLines(workers, engine, {BeginQueuedLine, WritePercentFigure, EndQueuedLine, showPercent});
}

void CheckList(HostDirectory directory, const char* name, const char*) {
  if (listFailed) return;
  HANDLE list = HostOpenFile(directory, name);
  if (list == INVALID_HANDLE_VALUE) return FailList("\nError: Unable to open list ", name);
  // The entries are named from the working directory, where the run started.
  ListState state;
  bool read = CheckLines(list, &state);
  CloseHandle(list);

  if (!read) return FailList("\nError: Unable to read list ", name);
  if (state.entries == 0) {
    FinishPendingLines();
    std::fflush(stdout);
    std::fprintf(stderr, "hashtally: %s: no properly formatted MD5 checksum lines found\n", name);
    counts.listWithoutEntries = true;
  } else {
    counts.improper += state.improper;
  }
}

bool ListFailed() { return listFailed; }

int FinishChecks() {
  FinishPendingLines();
  std::fflush(stdout);
  WriteWarning(counts.improper, "line is improperly formatted", "lines are improperly formatted");
  WriteWarning(counts.unreadable, "listed file could not be read", "listed files could not be read");
  WriteWarning(counts.mismatched, "computed checksum did NOT match",
               "computed checksums did NOT match");
  bool allMatched = counts.mismatched == 0 && counts.unreadable == 0 && !counts.listWithoutEntries;
  return allMatched ? 0 : 1;
}
