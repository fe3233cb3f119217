// -a: the list is read as a stream and its entries checked as -c checks them,
// through the same files in flight and with the same result lines; each entry
// is kept (name, digest, state) in AuditEntries, the only memory that grows
// with the list. The walk then holds one directory at a time, as -r does: a
// file the list names is passed over, an unlisted one is new, and is read
// only while some missing entry could still be its old name.
#include "run/audit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "pipeline/file_hasher.h"
#include "lists/audit_entries.h"
#include "lists/check_line.h"
#include "output/check_results.h"
#include "output/lines_in_order.h"
#include "lists/list_reader.h"
#include "lists/listed_names.h"
#include "output/percent.h"
#include "output/progress.h"
#include "run/run_state.h"
#include "output/unix_names.h"
#include "walk/walk.h"
#include "host/host.h"

namespace {

// Longer than any path a host opens: such an entry fails at once and is not
// kept, as under -c.
constexpr size_t kLongestName = 4095;

using Ref = AuditEntries::Ref;

// A list read, as its messages name it, and what its entries came to; its
// summary is written with the audit's.
struct ListRecord {
  std::string name;
  ListTally tally;
};

std::deque<ListRecord> lists;
bool listsRead = true;  // every list was opened and read whole

struct Counts {
  uint64_t missing = 0;
  uint64_t added = 0;  // new
  uint64_t moved = 0;
} counts;

AuditEntries entries;
bool showPercent = false;  // on a console, unless -n, --quiet or --status

// The directory being walked, as the start of its files' names.
std::string prefix;
std::string walkName;

bool walking = false;  // the entries are all checked; new files may be in flight
// Of the lines in flight: the entries being checked, oldest first, or while
// walking, how many new files are read to find what moved.
struct Queued {
  Ref entry;
  ListRecord* list;
};
std::deque<Queued> queued;
uint64_t candidatesInFlight = 0;
// The new names of the entries that moved, in walk order.
std::vector<std::pair<Ref, std::string>> moves;

// ---------------------------------------------------------------------------
// Lines of the audit's own: "name: WORD", the name escaped as on a -u line.

bool WritesLines() { return !runOptions.status; }

std::string ResultLine(const char* name, const char* word) {
  return MarkedUnixName(name).append(": ").append(word).append("\n");
}

std::string MoveLine(const char* from, const char* to) {
  std::string line;
  if (NameNeedsEscape(from) || NameNeedsEscape(to)) line.push_back('\\');
  AppendUnixName(from, &line);
  line.append(": MOVED to ");
  AppendUnixName(to, &line);
  line.push_back('\n');
  return line;
}

// What new files are hashed with: the digest of the list's first entry (a
// list that mixes MD5 and SHA-256 lines finds moves of that digest only).
DigestKind walkDigest = DigestKind::kMd5;

void TextToDigest(const char* text, unsigned size, unsigned char* digest) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (unsigned i = 0; i < size; ++i) {
    digest[i] = static_cast<unsigned char>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  }
}

// ---------------------------------------------------------------------------
// The entries, checked in list order. An entry whose file does not exist is
// held back as missing; the others get their result line as under -c.

void EndEntry(Ref entry, ListRecord* list, HashOutcome outcome, HostError error,
              const char* digestText, bool percentShown) {
  bool noFile = outcome == HashOutcome::kOpenFailed && HostErrorIsNoFile(error);
  if (noFile && !runOptions.ignoreMissing) {
    entries.SetState(entry, EntryState::kMissing);
    return;
  }
  entries.SetState(entry, EntryState::kChecked);
  bool matches = outcome == HashOutcome::kHashed &&
                 DigestTextIs(digestText, entries.Digest(entry), entries.DigestSize(entry));
  EndResult(entries.Name(entry), ResultOf(outcome, error, matches), error, percentShown,
            &list->tally);
}

// One stream: each file is hashed, then its line written.
void CheckInOneStream(Ref entry, ListRecord* list, const char* nameToOpen) {
  StreamHashed hashed = HashInOneStream(entries.Name(entry), nameToOpen, showPercent);
  EndEntry(entry, list, hashed.outcome, hashed.error, hashed.digestText, hashed.percentShown);
}

// Names are opened from the working directory, as -c opens them.
// Each is hashed with the digest its line names, as under -c.
void CheckEntry(const ListedDigest& digest, const std::string& name, ListRecord* list) {
  if (name.size() > kLongestName) {
    FinishPendingLines();
    EndResult(name.c_str(), ResultOf(HashOutcome::kOpenFailed, kHostNameTooLong, false),
              kHostNameTooLong, false, &list->tally);
    return;
  }
  if (entries.Count() == 0) walkDigest = digest.kind;
  HashWith(digest.kind);
  Ref entry = 0;
  WithMemoryOfTheFilesInFlight([&] { entry = entries.Add(digest.kind, digest.bytes, name); });
  std::string converted;
  const char* nameToOpen = ListedNameToOpen(nullptr, name, &converted);
  if (LinesInOrder* lines = RunLines()) {
    WithMemoryOfTheFilesInFlight([&] { queued.push_back({entry, list}); });
    lines->Add(nullptr, nameToOpen, entries.Name(entry));
  } else {
    CheckInOneStream(entry, list, nameToOpen);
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
    ClearProgressBeforeOutput();
    std::fputs(line.c_str(), stdout);
  } else {
    QueueText(line);
  }
}

// A new file that was read: the first missing entry in list order with its
// digest has moved to it; else it is new.
void EndCandidate(const char* name, HashOutcome outcome, const char* digestText) {
  Ref entry = 0;
  unsigned char digest[kLongestDigest];
  if (outcome == HashOutcome::kHashed) TextToDigest(digestText, AlgorithmOf(walkDigest).size, digest);
  if (outcome == HashOutcome::kHashed && entries.TakeMissing(walkDigest, digest, &entry)) {
    ++counts.moved;
    moves.emplace_back(entry, name);
  } else {
    WriteNew(name, true);
  }
}

// The walk runs while the entries' files are still hashed; the first file it
// finds that the list does not name waits for them, as it may be one that
// moved, and from then on every file in flight is a new one.
void SettleEntries() {
  if (walking) return;
  FinishPendingLines();
  walking = true;
  if (!runOptions.ignoreMissing) entries.IndexMissing();
}

// A file of the walk, named by its path from the working directory.
void FoundFile(HostDirectory directory, const char* name, const char* label) {
  walkName.assign(prefix).append(label);
  const char* shown = walkName.c_str();
  if (entries.Lists(shown)) return;
  SettleEntries();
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
  ClearProgressBeforeOutput();
  std::sort(moves.begin(), moves.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  auto move = moves.begin();
  for (Ref entry = entries.First(); entry != entries.End(); entry = entries.Next(entry)) {
    EntryState state = entries.State(entry);
    if (state == EntryState::kMissing && !runOptions.ignoreMissing) {
      ++counts.missing;
      if (WritesLines()) std::fputs(ResultLine(entries.Name(entry), "MISSING").c_str(), stdout);
    } else if (state == EntryState::kMoved) {
      if (WritesLines()) {
        std::fputs(MoveLine(entries.Name(entry), move->second.c_str()).c_str(), stdout);
      }
      ++move;
    }
  }
}

// ---------------------------------------------------------------------------
// The lines of the files in flight: entries while the list is read, new
// files while the tree is walked.

void BeginQueuedLine(const char*) {}

void ShowQueuedPercent(int percent, bool shownBefore) {
  if (walking) return;
  if (!shownBefore) BeginResultLine(entries.Name(queued.front().entry));
  WritePercentFigure(percent, shownBefore);
}

void EndQueuedLine(const char* label, HashOutcome outcome, const char* digestText, bool,
                   bool figureShown) {
  if (walking) {
    --candidatesInFlight;
    return EndCandidate(label, outcome, digestText);
  }
  Queued oldest = queued.front();
  queued.pop_front();
  EndEntry(oldest.entry, oldest.list, outcome, RunLines()->OldestError(), digestText,
           figureShown);
}

// ---------------------------------------------------------------------------
// The list: standard input, a file, or each file a pattern matches.

void AuditListed(const ListedDigest& digest, std::string&& name, void* list) {
  CheckEntry(digest, name, static_cast<ListRecord*>(list));
}

// A list that cannot be opened or read is named with the reason, as under
// -c; the run's status becomes 1 and no tree is walked.
void FailList(const char* name, const std::string& reason) {
  ReportListError(name, reason.c_str());
  listsRead = false;
}

void CheckOpenList(HostFile list, const char* name, bool standardInput) {
  WithMemoryOfTheFilesInFlight([name] { lists.push_back({name, ListTally()}); });
  ListRecord* record = &lists.back();
  if (!ReadListEntries(list, record->name.c_str(), standardInput, &record->tally, AuditListed,
                       record)) {
    FailList(name, "read error");
  }
}

void CheckListFile(HostDirectory directory, const char* name, const char*) {
  HostFile list = HostOpenFile(directory, name);
  if (list == kNoFile) return FailList(name, HostErrorText(HostLastFileError()));
  CheckOpenList(list, name, false);
  HostCloseFile(list);
}

// A pattern is walked as -c walks it, and one that matches nothing ends the
// run as it does there.
bool CheckListArgument(const char* argument) {
  if (std::strcmp(argument, "-") == 0) {
    HostFile input = HostStandardInput();
    if (input == kNoFile) {
      FailList("standard input", HostErrorText(HostLastFileError()));
    } else {
      CheckOpenList(input, "standard input", true);
    }
    return true;
  }
  if (std::strpbrk(argument, "*?") != nullptr) return WalkFileSpec(argument, CheckListFile);
  CheckListFile(nullptr, argument, argument);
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

// The full path of a directory argument, with a separator at its end; empty
// when it names no directory (the walk then reports it).
std::string ResolvedDirectory(const char* directory) {
  PathBuffer resolved;
  DWORD length = HostDirectoryPath(directory, kPathBufferSize, resolved.text);
  if (length == 0 || length >= kPathBufferSize) return std::string();
  std::string path(resolved.text, length);
  if (path.back() != '/' && path.back() != '\\') path.push_back(kHostSeparator);
  return path;
}

// Each file is reported once: a directory given twice is walked once, and
// one inside another given directory not at all (the outer walk names its
// files). Paths compare as the file system compares names.
std::vector<const char*> DirectoriesToWalk(const std::vector<const char*>& directories) {
  std::vector<std::string> resolved;
  for (const char* directory : directories) resolved.push_back(ResolvedDirectory(directory));
  std::vector<const char*> walked;
  for (size_t i = 0; i < directories.size(); ++i) {
    bool covered = false;
    for (size_t j = 0; j < directories.size() && !covered && !resolved[i].empty(); ++j) {
      if (j == i || resolved[j].empty()) continue;
      const std::string& outer = resolved[j];
      bool sameLength = resolved[i].size() == outer.size();
      bool within = resolved[i].size() >= outer.size() &&
                    HostPathsMatch(resolved[i].c_str(), outer.c_str(), outer.size());
      bool same = within && sameLength;
      bool inside = within && !sameLength;
      covered = inside || (same && j < i);
    }
    if (!covered) walked.push_back(directories[i]);
  }
  return walked;
}

bool WalkTrees(std::vector<const char*> directories) {
  runOptions.recursive = true;  // the trees as -r walks them; not a pattern of lists
  if (entries.Count() > 0 && RunEngine().algorithm->kind != walkDigest) {
    SettleEntries();
    HashWith(walkDigest);
  }
  entries.IndexNames();
  if (directories.empty()) directories.push_back(".");
  for (const char* directory : DirectoriesToWalk(directories)) {
    prefix = PrefixOf(directory);
    if (!WalkFileSpec(directory, FoundFile)) return false;
  }
  SettleEntries();
  FinishPendingLines();
  return true;
}

// A directory that is not there ends the run before the list is read, as
// the walk would end it after; a pattern is left to the walk.
bool DirectoriesExist(const std::vector<const char*>& directories) {
  for (const char* directory : directories) {
    if (std::strpbrk(directory, "*?") != nullptr) continue;
    if (GetFileAttributesA(directory) != INVALID_FILE_ATTRIBUTES) continue;
    std::fflush(stdout);
    std::fprintf(stderr, "\nError: Unable to read file/directory %s\n", directory);
    return false;
  }
  return true;
}

}  // namespace

void StartAudit(unsigned workers, const LaneEngine& engine) {
  showPercent = ResultsShowPercent();
  StartLines(workers, engine, {BeginQueuedLine, ShowQueuedPercent, EndQueuedLine, showPercent});
}

bool Audit(const std::vector<const char*>& operands) {
  std::vector<const char*> directories(operands.begin() + 1, operands.end());
  if (!DirectoriesExist(directories) || !CheckListArgument(operands[0])) return false;
  if (!listsRead) return true;
  if (!WalkTrees(directories)) return false;
  WriteMissingAndMoved();
  return true;
}

int FinishAudit() {
  FinishPendingLines();
  if (!listsRead) return CheckStatus();
  ListTally total;
  for (const ListRecord& list : lists) {
    total.matched += list.tally.matched;
    total.mismatched += list.tally.mismatched;
    total.unreadable += list.tally.unreadable;
  }
  if (!runOptions.status) {
    ClearProgressBeforeOutput();
    std::printf("Audit: %llu OK, %llu FAILED, %llu unreadable, %llu MISSING, %llu NEW, %llu MOVED\n",
                static_cast<unsigned long long>(total.matched),
                static_cast<unsigned long long>(total.mismatched),
                static_cast<unsigned long long>(total.unreadable),
                static_cast<unsigned long long>(counts.missing),
                static_cast<unsigned long long>(counts.added),
                static_cast<unsigned long long>(counts.moved));
  }
  for (const ListRecord& list : lists) FinishListTally(list.name.c_str(), list.tally);
  bool clean = CheckStatus() == 0 && counts.missing == 0 && counts.added == 0 && counts.moved == 0;
  return clean ? 0 : 1;
}
