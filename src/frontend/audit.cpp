// -a: the list is read as a stream and its entries checked as -c checks them,
// through the same files in flight; each entry is kept (name, digest, state)
// in AuditEntries, the only memory that grows with the list. The walk then
// holds one directory at a time, as -r does: a file the list names is passed
// over, an unlisted one is new, and is read only while some missing entry
// could still be its old name.
#include "frontend/audit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "digest/file_hasher.h"
#include "frontend/audit_entries.h"
#include "frontend/check_line.h"
#include "frontend/lines_in_order.h"
#include "frontend/listed_names.h"
#include "frontend/percent.h"
#include "frontend/run_state.h"
#include "frontend/unix_names.h"
#include "frontend/walk.h"
#include "host/host.h"

namespace {

// Longer than any path a host opens: such an entry fails at once and is not
// kept, as under -c.
constexpr size_t kLongestName = 4095;

using Ref = AuditEntries::Ref;

struct Counts {
  uint64_t ok = 0;
  uint64_t failed = 0;
  uint64_t unreadable = 0;
  uint64_t missing = 0;
  uint64_t added = 0;  // new
  uint64_t moved = 0;
  uint64_t improper = 0;
  bool listWithoutEntries = false;
} counts;

AuditEntries entries;
const char* listName = "";
bool showPercent = false;  // on a console, unless -n, --quiet or --status

// Where the list's names are: the one directory audited, held, or the
// working directory (null). With several directories, `prefix` is the one
// being walked, as its files are named from the working directory.
HostDirectory top = nullptr;
std::string prefix;
std::string walkName;

bool walking = false;  // the entries are all checked; the walk has begun
// Of the lines in flight: the entries being checked, oldest first, or while
// walking, how many new files are read to find what moved.
std::deque<Ref> queued;
uint64_t candidatesInFlight = 0;
// The new names of the entries that moved, in walk order.
std::vector<std::pair<Ref, std::string>> moves;

// ---------------------------------------------------------------------------
// Lines: "name: WORD", the name escaped as on a -u line.

bool WritesLines() { return !runOptions.status; }

void AppendName(const char* name, std::string* line) {
  AppendUnixName(name, line);
}

std::string ResultLine(const char* name, const char* word) {
  std::string line;
  if (NameNeedsEscape(name)) line.push_back('\\');
  AppendName(name, &line);
  line.append(": ").append(word).push_back('\n');
  return line;
}

std::string MoveLine(const char* from, const char* to) {
  std::string line;
  if (NameNeedsEscape(from) || NameNeedsEscape(to)) line.push_back('\\');
  AppendName(from, &line);
  line.append(": MOVED to ");
  AppendName(to, &line);
  line.push_back('\n');
  return line;
}

void TextToDigest(const char* text, unsigned char digest[16]) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (int i = 0; i < 16; ++i) {
    digest[i] = static_cast<unsigned char>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  }
}

// ---------------------------------------------------------------------------
// The entries, checked in list order. A line is written whole once its file
// is done, but for the percent figure of a large file, which needs the name
// before it: the name goes out with the first figure.

bool nameWritten = false;  // of the line being written
bool percentShown = false;  // in one stream

void WriteNameForPercent(const char* name) {
  if (nameWritten) return;
  if (NameNeedsEscape(name)) std::putchar('\\');
  WriteUnixName(name);
  std::fputs(": ", stdout);
  nameWritten = true;
}

enum class Result { kOk, kFailed, kUnreadable };

void EndEntry(Ref entry, HashOutcome outcome, const char* digestText, bool foundNothing,
              bool figureShown) {
  if (outcome == HashOutcome::kOpenFailed && foundNothing) {
    entries.SetState(entry, EntryState::kMissing);
    return;
  }
  entries.SetState(entry, EntryState::kChecked);
  Result result = Result::kUnreadable;
  if (outcome == HashOutcome::kHashed) {
    unsigned char digest[16];
    TextToDigest(digestText, digest);
    result = std::memcmp(digest, entries.Digest(entry), 16) == 0 ? Result::kOk : Result::kFailed;
  }
  static const char* const kWords[] = {"OK", "FAILED", "FAILED open or read"};
  uint64_t* const kCounts[] = {&counts.ok, &counts.failed, &counts.unreadable};
  ++*kCounts[static_cast<int>(result)];
  if (!WritesLines() || (result == Result::kOk && runOptions.quiet)) return;
  if (nameWritten) {
    if (figureShown) ErasePercentFigure(false);
    std::printf("%s\n", kWords[static_cast<int>(result)]);
  } else {
    std::fputs(ResultLine(entries.Name(entry), kWords[static_cast<int>(result)]).c_str(), stdout);
  }
}

void ShowProgress(uint64_t bytesRead, uint64_t fileSize) {
  WritePercentFigure(PercentDone(bytesRead, fileSize), percentShown);
  percentShown = true;
}

const char* oneStreamName = nullptr;

void ShowProgressAfterName(uint64_t bytesRead, uint64_t fileSize) {
  WriteNameForPercent(oneStreamName);
  ShowProgress(bytesRead, fileSize);
}

void CheckInOneStream(Ref entry, const char* nameToOpen) {
  nameWritten = false;
  percentShown = false;
  oneStreamName = entries.Name(entry);
  FileHasher hasher(RunEngine(), showPercent ? ShowProgressAfterName : nullptr);
  HashOutcome outcome = hasher.HashFile(top, nameToOpen);
  const char* digestText = "";
  if (outcome == HashOutcome::kHashed) {
    runTotals.totalBytes += hasher.BytesRead();
    runTotals.totalMilliseconds += hasher.Milliseconds();
    digestText = hasher.DigestText();
  }
  EndEntry(entry, outcome, digestText, hasher.FoundNothing(), percentShown);
}

void CheckEntry(const unsigned char digest[16], const std::string& name) {
  if (name.size() > kLongestName) {
    FinishPendingLines();
    ++counts.unreadable;
    if (WritesLines()) std::fputs(ResultLine(name.c_str(), "FAILED open or read").c_str(), stdout);
    return;
  }
  Ref entry = 0;
  WithMemoryOfTheFilesInFlight([&] { entry = entries.Add(digest, name); });
  std::string converted;
  const char* nameToOpen = ListedNameToOpen(top, name, &converted);
  if (LinesInOrder* lines = RunLines()) {
    WithMemoryOfTheFilesInFlight([&] { queued.push_back(entry); });
    lines->Add(top, nameToOpen, entries.Name(entry));
  } else {
    CheckInOneStream(entry, nameToOpen);
  }
}

// ---------------------------------------------------------------------------
// New files, and the missing entries they may be.

// A new file is read only when a missing entry may still be its old name.
// Whether one may is decided as if the new files before it were done, so that
// the same files are read whatever the number of workers.
bool MayHaveMoved() {
  if (runOptions.ignoreMissing) return false;
  if (candidatesInFlight > 0 && candidatesInFlight >= entries.MissingLeft()) FinishPendingLines();
  return entries.MissingLeft() > 0;
}

void WriteNew(const char* name, bool inLineOrder) {
  ++counts.added;
  if (!WritesLines()) return;
  std::string line = ResultLine(name, "NEW");
  if (inLineOrder) {
    std::fputs(line.c_str(), stdout);
  } else {
    QueueText(line);
  }
}

// A new file that was read: the first missing entry in list order with its
// digest has moved to it; else it is new.
void EndCandidate(const char* name, HashOutcome outcome, const char* digestText) {
  Ref entry = 0;
  unsigned char digest[16];
  if (outcome == HashOutcome::kHashed) TextToDigest(digestText, digest);
  if (outcome == HashOutcome::kHashed && entries.TakeMissing(digest, &entry)) {
    ++counts.moved;
    moves.emplace_back(entry, name);
  } else {
    WriteNew(name, true);
  }
}

void FoundFile(HostDirectory directory, const char* name, const char* label) {
  const char* shown = label;
  if (!prefix.empty()) {
    walkName.assign(prefix).append(label);
    shown = walkName.c_str();
  }
  if (entries.Lists(shown)) return;
  if (!MayHaveMoved()) return WriteNew(shown, false);
  if (LinesInOrder* lines = RunLines()) {
    ++candidatesInFlight;
    lines->Add(directory, name, shown);
    return;
  }
  FileHasher hasher(RunEngine(), nullptr);
  HashOutcome outcome = hasher.HashFile(directory, name);
  const char* digestText = "";
  if (outcome == HashOutcome::kHashed) {
    runTotals.totalBytes += hasher.BytesRead();
    runTotals.totalMilliseconds += hasher.Milliseconds();
    digestText = hasher.DigestText();
  }
  EndCandidate(shown, outcome, digestText);
}

// In list order, once the walk is done.
void WriteMissingAndMoved() {
  std::sort(moves.begin(), moves.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  auto move = moves.begin();
  for (Ref entry = entries.First(); entry != entries.End(); entry = entries.Next(entry)) {
    EntryState state = entries.State(entry);
    if (state == EntryState::kMissing && !runOptions.ignoreMissing) {
      ++counts.missing;
      if (WritesLines()) std::fputs(ResultLine(entries.Name(entry), "MISSING").c_str(), stdout);
    } else if (state == EntryState::kMoved) {
      if (WritesLines()) std::fputs(MoveLine(entries.Name(entry), move->second.c_str()).c_str(), stdout);
      ++move;
    }
  }
}

// ---------------------------------------------------------------------------
// The lines of the files in flight: entries while the list is read, new
// files while the tree is walked.

void BeginQueuedLine(const char*) { nameWritten = false; }

void ShowQueuedPercent(int percent, bool shownBefore) {
  if (walking) return;
  WriteNameForPercent(entries.Name(queued.front()));
  WritePercentFigure(percent, shownBefore);
}

void EndQueuedLine(const char* label, HashOutcome outcome, const char* digestText, bool,
                   bool figureShown) {
  if (walking) {
    --candidatesInFlight;
    return EndCandidate(label, outcome, digestText);
  }
  Ref entry = queued.front();
  queued.pop_front();
  EndEntry(entry, outcome, digestText, RunLines()->OldestFoundNothing(), figureShown);
}

// ---------------------------------------------------------------------------
// The list.

struct ListState {
  bool firstLine = true;
  uint64_t entries = 0;
  uint64_t improper = 0;
};

void TakeLine(const ListLineCutter& cutter, ListState* list) {
  unsigned char digest[16];
  std::string name;
  ListLineKind kind = ListLineKind::kImproper;
  if (!cutter.Overlong()) {
    WithMemoryOfTheFilesInFlight([&] {
      kind = ParseListLine(cutter.Line().data(), cutter.Line().size(), list->firstLine, digest,
                           &name);
    });
  }
  list->firstLine = false;
  switch (kind) {
    case ListLineKind::kEntry:
      ++list->entries;
      CheckEntry(digest, name);
      break;
    case ListLineKind::kImproper: ++list->improper; break;
    case ListLineKind::kPassedOver: break;
  }
}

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

bool Fail(const char* message, const char* name) {
  FinishPendingLines();
  std::fflush(stdout);
  std::fprintf(stderr, message, name);
  return false;
}

bool CheckList(const char* name) {
  HANDLE list = HostOpenFile(nullptr, name);
  if (list == INVALID_HANDLE_VALUE) return Fail("\nError: Unable to open list %s\n", name);
  ListState state;
  bool read = CheckLines(list, &state);
  CloseHandle(list);
  if (!read) return Fail("\nError: Unable to read list %s\n", name);
  FinishPendingLines();
  counts.improper = state.improper;
  if (state.entries == 0) {
    counts.listWithoutEntries = true;
    if (!runOptions.status) {
      std::fflush(stdout);
      std::fprintf(stderr, "hashtally: %s: no properly formatted MD5 checksum lines found\n", name);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The trees.

// The directory's path as written, as the start of the names of its files:
// without a leading "./" and with one separator at its end; empty for the
// working directory itself.
std::string PrefixOf(const char* directory) {
  std::string path = directory;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  while (path.size() >= 2 && path[0] == '.' && (path[1] == '/' || path[1] == '\\')) {
    path.erase(0, 2);
    while (!path.empty() && (path[0] == '/' || path[0] == '\\')) path.erase(0, 1);
  }
  if (path.empty() || path == ".") return std::string();
  if (path.back() != '/' && path.back() != '\\') path.push_back(kHostSeparator);
  return path;
}

bool WalkTrees(const std::vector<const char*>& directories) {
  walking = true;
  entries.IndexNames();
  if (!runOptions.ignoreMissing) entries.IndexMissing();
  if (directories.empty()) return WalkFileSpec(".", FoundFile);
  for (const char* directory : directories) {
    prefix = directories.size() > 1 ? PrefixOf(directory) : std::string();
    if (!WalkFileSpec(directory, FoundFile)) return false;
  }
  FinishPendingLines();
  return true;
}

bool OpenTop(const std::vector<const char*>& directories) {
  if (directories.size() != 1) return true;
  top = OpenWithHandlesOfTheFilesInFlight([&] { return HostOpenDirectory(nullptr, directories[0]); },
                                          HostDirectory{nullptr});
  if (top != nullptr) return true;
  std::fprintf(stderr, "\nError: Unable to read file/directory %s\n", directories[0]);
  return false;
}

}  // namespace

void StartAudit(unsigned workers, const LaneEngine& engine) {
  showPercent = !runOptions.noPercent && !runOptions.quiet && !runOptions.status &&
                HostOutputIsConsole();
  StartLines(workers, engine, {BeginQueuedLine, ShowQueuedPercent, EndQueuedLine, showPercent});
}

bool Audit(const std::vector<const char*>& operands) {
  listName = operands[0];
  std::vector<const char*> directories(operands.begin() + 1, operands.end());
  if (!OpenTop(directories)) return false;
  bool done = CheckList(listName) && WalkTrees(directories);
  FinishPendingLines();
  HostReleaseDirectory(top);
  top = nullptr;
  if (done) WriteMissingAndMoved();
  return done;
}

int FinishAudit() {
  FinishPendingLines();
  if (!runOptions.status) {
    std::printf("Audit: %llu OK, %llu FAILED, %llu unreadable, %llu MISSING, %llu NEW, %llu MOVED\n",
                static_cast<unsigned long long>(counts.ok),
                static_cast<unsigned long long>(counts.failed),
                static_cast<unsigned long long>(counts.unreadable),
                static_cast<unsigned long long>(counts.missing),
                static_cast<unsigned long long>(counts.added),
                static_cast<unsigned long long>(counts.moved));
    std::fflush(stdout);
    if (counts.improper > 0) {
      std::fprintf(stderr, "hashtally: WARNING: %llu %s\n",
                   static_cast<unsigned long long>(counts.improper),
                   counts.improper == 1 ? "line is improperly formatted"
                                        : "lines are improperly formatted");
    }
  }
  bool verified = counts.ok + counts.failed + counts.unreadable + counts.moved > 0;
  if (runOptions.ignoreMissing && !verified && !counts.listWithoutEntries) {
    if (!runOptions.status) std::fprintf(stderr, "hashtally: %s: no file was verified\n", listName);
    return 1;
  }
  bool clean = counts.failed == 0 && counts.unreadable == 0 && counts.missing == 0 &&
               counts.added == 0 && counts.moved == 0 && !counts.listWithoutEntries &&
               !(runOptions.strict && counts.improper > 0);
  return clean ? 0 : 1;
}
