// -a: the list is read as a stream and its entries checked as -c checks them,
// through the same lines in order and with the same result lines; each entry
// is kept (name, digest, state) in AuditEntries, the only memory that grows
// with the list. The walk then holds one directory at a time, as -r does: a
// file the list names is passed over, an unlisted one is new, and is read
// only while some missing entry could still be its old name.
#include "run/audit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lists/listed_names.h"
#include "lists/update_list.h"
#include "run/tree_names.h"
#include "output/progress.h"
#include "output/unix_names.h"
#include "host/host.h"

namespace {

// ---------------------------------------------------------------------------
// The trees.

// The full path of a directory argument, with a separator at its end; empty
// when it names no directory (the walk then reports it).
std::string ResolvedDirectory(const char* directory) {
  PathBuffer resolved;
  size_t length = HostDirectoryPath(directory, resolved.text, kPathBufferSize);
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

// A directory that is not there ends the run before the list is read, as
// the walk would end it after; a pattern is left to the walk.
bool DirectoriesExist(const std::vector<const char*>& directories) {
  for (const char* directory : directories) {
    if (std::strpbrk(directory, "*?") != nullptr) continue;
    if (HostKindOf(directory) != HostKind::kNothing) continue;
    std::fflush(stdout);
    std::fprintf(stderr, "\nError: Unable to read file/directory %s\n", directory);
    return false;
  }
  return true;
}

}  // namespace

Audit::Audit(const RunParts& parts)
    : Job(parts, ResultsShowPercent(parts.options)),
      lists(parts.options, lines, progress,
            [this](const ListedDigest& digest, std::string&& name, ListRecord* list) {
              CheckEntry(digest, name, list);
            }) {}

bool Audit::TakeOperands(const std::vector<const char*>& operands) {
  std::vector<const char*> directories(operands.begin() + 1, operands.end());
  if (!DirectoriesExist(directories) || !ReadLists(operands[0])) return false;
  if (!listsRead) return true;
  if (!WalkTrees(directories)) return false;
  WriteMissingAndMoved();
  return true;
}

// ---------------------------------------------------------------------------
// The list: standard input, a file, or each file a pattern matches.

// A pattern is walked as -c walks it, and one that matches nothing ends the
// run as it does there.
bool Audit::ReadLists(const char* argument) {
  if (IsStandardInput(argument)) {
    NoteRead(lists.ReadStandardInput());
    return true;
  }
  if (std::strpbrk(argument, "*?") != nullptr) {
    return Walk(argument, options.recursive,
                [this](HostDirectory directory, const char* name, const char*) {
                  ReadList(directory, name);
                });
  }
  ReadList(nullptr, argument);
  return true;
}

void Audit::ReadList(HostDirectory directory, const char* name) {
  ReadStamps(directory, name);
  NoteRead(lists.Read(directory, name));
}

// The stamps of a list that --update wrote, when it is still as written; a
// list read from standard input, which cannot be read twice, has none.
void Audit::ReadStamps(HostDirectory directory, const char* name) {
  HostFile file = HostOpenFile(directory, name);
  if (file == kNoFile) return;
  UpdateListRead read;
  uint64_t bytes = 0;
  // Only a list --update wrote is parsed whole: any other is given up at its
  // first line, so that the audit of a plain list costs no second pass.
  bool ok = ReadUpdateListFile(file, &read, &bytes, true);
  HostCloseFile(file);
  if (!ok || !read.bound) return;
  stampsKept = true;
  for (const UpdateEntry& entry : read.entries) {
    if (entry.stamped) stamps.emplace(ListedNameKey(entry.name.c_str()), entry.stamp);
  }
}

// What a file whose digest is not the listed one is, where the list keeps
// stamps: damaged when its size and modification time, once it was read,
// are those recorded (a file written meanwhile has a new time); else
// changed. Without stamps, it failed.
CheckResult Audit::Mismatch(const char* name) const {
  if (!stampsKept) return CheckResult::kFailed;
  auto recorded = stamps.find(ListedNameKey(name));
  std::string converted;
  HostFileStamp now;
  bool same = recorded != stamps.end() &&
              HostStampFile(nullptr, ListedNameToOpen(nullptr, name, &converted), &now) &&
              recorded->second.size == now.size && recorded->second.modified == now.modified;
  return same ? CheckResult::kDamaged : CheckResult::kChanged;
}

// A list that cannot be opened or read is named with the reason, as under
// -c; the run's status becomes 1 and no tree is walked.
void Audit::NoteRead(ListRead read) {
  if (read != ListRead::kWhole) listsRead = false;
}

// ---------------------------------------------------------------------------
// The entries, checked in list order. An entry whose file does not exist is
// held back as missing; the others get their result line as under -c.

// Names are opened from the working directory, as -c opens them.
// Each is hashed with the digest its line names, as under -c.
void Audit::CheckEntry(const ListedDigest& digest, const std::string& name, ListRecord* list) {
  if (lists.FailsForItsLength(name, &list->tally)) return;
  if (entries.Count() == 0) walkDigest = digest.kind;
  lines.HashWith(digest.kind);
  Ref entry = 0;
  lines.WithMemory([&] { entry = entries.Add(digest.kind, digest.bytes, name); });
  std::string converted;
  const char* nameToOpen = ListedNameToOpen(nullptr, name, &converted);
  lines.WithMemory([&] { queued.push_back({entry, list}); });
  lines.Add(nullptr, nameToOpen, entries.Name(entry));
}

void Audit::EndEntry(const Queued& queued, const FileDone& file) {
  Ref entry = queued.entry;
  bool noFile = file.outcome == HashOutcome::kOpenFailed && HostErrorIsNoFile(file.error);
  if (noFile && !options.ignoreMissing) {
    entries.SetState(entry, EntryState::kMissing);
    return;
  }
  entries.SetState(entry, EntryState::kChecked);
  const unsigned char* listed = entries.Digest(entry);
  unsigned size = entries.DigestSize(entry);
  bool differs = file.outcome == HashOutcome::kHashed &&
                 (file.digestSize != size || std::memcmp(file.digest, listed, size) != 0);
  CheckResult result = lists.EndEntry(entries.Name(entry), file, listed, size, &queued.list->tally,
                                      differs ? Mismatch(entries.Name(entry)) : CheckResult::kFailed);
  if (result == CheckResult::kDamaged) ++counts.damaged;
}

// ---------------------------------------------------------------------------
// New files, and the missing entries they may be.

bool Audit::WalkTrees(std::vector<const char*> directories) {
  if (entries.Count() > 0 && lines.Engine().algorithm->kind != walkDigest) {
    SettleEntries();
    lines.HashWith(walkDigest);
  }
  entries.IndexNames();
  if (directories.empty()) directories.push_back(".");
  FileFound found = [this](HostDirectory directory, const char* name, const char* label) {
    FoundFile(directory, name, label);
  };
  for (const char* directory : DirectoriesToWalk(directories)) {
    // A directory that cannot be entered ends the run, as one that can be
    // entered but not read does in the walk.
    if (!Enterable(directory)) {
      lines.FinishPending();
      std::fflush(stdout);
      std::fprintf(stderr, "\nError: Unable to read file/directory %s\n", directory);
      return false;
    }
    prefix = NamePrefixOf(directory);
    // The trees as -r walks them, whatever the switches.
    if (!Walk(directory, true, found)) return false;
  }
  SettleEntries();
  lines.FinishPending();
  return true;
}

// The walk runs while the entries' files are still hashed; the first file it
// finds that the list does not name waits for them, as it may be one that
// moved, and from then on every file in flight is a new one.
void Audit::SettleEntries() {
  if (walking) return;
  lines.FinishPending();
  walking = true;
  if (!options.ignoreMissing) entries.IndexMissing();
}

// A file of the walk, named by its path from the working directory.
void Audit::FoundFile(HostDirectory directory, const char* name, const char* label) {
  walkName.assign(prefix).append(label);
  const char* shown = walkName.c_str();
  if (entries.Lists(shown)) return;
  SettleEntries();
  if (!MayHaveMoved()) return WriteNewIfOpenable(directory, name, shown);
  ++candidatesInFlight;
  lines.Add(directory, name, shown);
}

// A new file that is not read: what the listing could not open (a dangling
// link, a pipe, no permission) is reported as the listing reports it, and
// is not new.
void Audit::WriteNewIfOpenable(HostDirectory directory, const char* name, const char* shown) {
  HostFile file = HostOpenFile(directory, name);
  while (file == kNoFile && HostOutOfResources() && lines.MakeRoomForHandles()) {
    file = HostOpenFile(directory, name);
  }
  if (file == kNoFile) return WriteUnread(shown, HashOutcome::kOpenFailed, false);
  HostCloseFile(file);
  WriteNew(shown, false);
}

void Audit::WriteUnread(const char* name, HashOutcome outcome, bool inLineOrder) {
  if (options.status) return;
  std::string line = UnreadLine(name, outcome);
  if (inLineOrder) {
    progress.ClearBeforeOutput();
    std::fputs(line.c_str(), stdout);
  } else {
    lines.AddText(false, line);
  }
}

// A new file is read only when a missing entry may still be its old name.
// Whether one may is decided as if the new files before it were done, so that
// the same files are read whatever the number of workers.
bool Audit::MayHaveMoved() {
  if (options.ignoreMissing) return false;
  if (candidatesInFlight > 0 && candidatesInFlight >= entries.MissingLeft()) lines.FinishPending();
  return entries.MissingLeft() > 0;
}

void Audit::WriteNew(const char* name, bool inLineOrder) {
  ++counts.added;
  if (options.status) return;
  std::string line = ResultLine(name, "NEW");
  if (inLineOrder) {
    progress.ClearBeforeOutput();
    std::fputs(line.c_str(), stdout);
  } else {
    lines.AddText(false, line);
  }
}

// A new file that was read: the first missing entry in list order with its
// digest has moved to it; else it is new, unless it could not be read.
void Audit::EndCandidate(const FileDone& file) {
  if (file.outcome != HashOutcome::kHashed) return WriteUnread(file.label, file.outcome, true);
  Ref entry = 0;
  if (file.outcome == HashOutcome::kHashed && entries.TakeMissing(walkDigest, file.digest, &entry)) {
    ++counts.moved;
    moves.emplace_back(entry, file.label);
  } else {
    WriteNew(file.label, true);
  }
}

// In list order, once the walk is done.
void Audit::WriteMissingAndMoved() {
  progress.ClearBeforeOutput();
  std::sort(moves.begin(), moves.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  auto move = moves.begin();
  for (Ref entry = entries.First(); entry != entries.End(); entry = entries.Next(entry)) {
    EntryState state = entries.State(entry);
    if (state == EntryState::kMissing && !options.ignoreMissing) {
      ++counts.missing;
      if (!options.status) std::fputs(ResultLine(entries.Name(entry), "MISSING").c_str(), stdout);
    } else if (state == EntryState::kMoved) {
      if (!options.status) {
        std::fputs(MoveLine(entries.Name(entry), move->second.c_str()).c_str(), stdout);
      }
      ++move;
    }
  }
}

// ---------------------------------------------------------------------------
// The lines of the files in flight: entries while the list is read, new
// files while the tree is walked.

void Audit::ShowPercent(int percent, bool shownBefore) {
  if (walking) return;
  lists.results.ShowPercent(entries.Name(queued.front().entry), percent, shownBefore);
}

void Audit::EndLine(const FileDone& file) {
  if (walking) {
    --candidatesInFlight;
    return EndCandidate(file);
  }
  Queued oldest = queued.front();
  queued.pop_front();
  EndEntry(oldest, file);
}

int Audit::Finish() {
  lines.FinishPending();
  if (!listsRead) return lists.results.Status();
  ListTally total;
  for (const ListRecord& list : lists.records) {
    total.matched += list.tally.matched;
    total.mismatched += list.tally.mismatched;
    total.unreadable += list.tally.unreadable;
  }
  if (!options.status) {
    progress.ClearBeforeOutput();
    // A list that keeps stamps tells damaged files from changed ones.
    std::string line =
        stampsKept
            ? SummaryLine("Audit", {{total.matched, "OK"}, {total.mismatched - counts.damaged, "CHANGED"},
                                    {counts.damaged, "DAMAGED"}, {total.unreadable, "unreadable"},
                                    {counts.missing, "MISSING"}, {counts.added, "NEW"},
                                    {counts.moved, "MOVED"}})
            : SummaryLine("Audit", {{total.matched, "OK"}, {total.mismatched, "FAILED"},
                                    {total.unreadable, "unreadable"}, {counts.missing, "MISSING"},
                                    {counts.added, "NEW"}, {counts.moved, "MOVED"}});
    std::fputs(line.c_str(), stdout);
  }
  for (const ListRecord& list : lists.records) {
    lists.results.FinishListTally(list.name.c_str(), list.tally);
  }
  bool clean = lists.results.Status() == 0 && counts.missing == 0 && counts.added == 0 &&
               counts.moved == 0;
  if (counts.damaged > 0) return 2;
  return clean ? 0 : 1;
}
