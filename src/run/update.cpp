// --update: the old list is read whole (its entries are what the new one is
// made from), the trees are walked as -a walks them, and the new list is
// written as the lines come, in walk order, to a file beside the old one
// that replaces it at the end. A file kept without reading goes through the
// lines in order too, as a queued call, so that the list's order is the
// walk's whatever the number of workers.
#include "run/update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lists/audit_entries.h"
#include "lists/list_reader.h"
#include "output/progress.h"
#include "run/tree_names.h"

namespace {

// A file modified this close to the start of the run, or after it, may change
// again within its stamp's granularity (2 s on FAT) without its stamp
// changing: its stamp is not kept, and it is read again next time.
constexpr int64_t kStampGranularity = 2000000000;

// The new list goes to the disk in pieces of about this size.
constexpr size_t kWriteBytes = 64 * 1024;

bool SameStamp(const HostFileStamp& a, const HostFileStamp& b) {
  return a.size == b.size && a.modified == b.modified && a.changed == b.changed &&
         a.identity == b.identity;
}

// What a failure to write LIST is shown as.
std::string ReasonOf(HostError error) {
  return error == kHostNotARegularFile ? "not a regular file" : HostErrorText(error);
}

std::string DigestKey(DigestKind kind, const unsigned char* digest, unsigned size) {
  return std::string(1, static_cast<char>(kind)) + std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

Update::Update(const RunParts& parts)
    : Job(parts, false),
      listPath(parts.options.updateList),
      auditing(parts.options.audit),
      digest(&RunDigest(parts.options)) {}

Update::~Update() {
  if (replacement != nullptr) HostAbandonReplacing(replacement);
  HostCloseFile(oldList);
}

bool Update::Fail(const std::string& message) {
  lines.FinishPending();
  std::fflush(stdout);
  std::fputs(message.c_str(), stderr);
  if (replacement != nullptr) HostAbandonReplacing(replacement);
  replacement = nullptr;
  return false;
}

bool Update::FailWriting(HostError error) {
  return Fail("\nError: Unable to write " + std::string(listPath) + ": " + ReasonOf(error) + "\n");
}

// The old list, whole; none on a first run. Its stamps are trusted only when
// the list is byte for byte what an update wrote.
bool Update::ReadOldList() {
  HostFile file = HostOpenFile(nullptr, listPath);
  if (file == kNoFile) {
    HostError error = HostLastFileError();
    if (HostErrorIsNoFile(error)) return true;
    return Fail("\nError: Unable to read " + std::string(listPath) + ": " + ReasonOf(error) + "\n");
  }
  uint64_t bytes = 0;
  bool ok = ReadUpdateListFile(file, &old, &bytes);
  HostError error = HostLastFileError();
  HostCloseFile(file);
  if (!ok) return Fail("\nError: Unable to read " + std::string(listPath) + ": " + ReasonOf(error) + "\n");
  oldSize = static_cast<size_t>(bytes);
  // Read once more as the new list is written, to tell whether it changes.
  oldList = HostOpenFile(nullptr, listPath);
  sameSoFar = oldList != kNoFile;
  trusted = old.bound;
  bool readAll = !trusted && !old.entries.empty();
  if (readAll && !options.status) {
    std::fprintf(stderr, "hashtally: %s: %s: every file is read\n", listPath,
                 old.anyStamp ? "its stamps do not match its lines (edited by hand?)"
                              : "no stamps of its files");
  }
  if (old.improper > 0 && !options.status) {
    std::fprintf(stderr, "hashtally: WARNING: %zu improperly formatted %s of %s left out\n",
                 old.improper, old.improper == 1 ? "line" : "lines", listPath);
  }
  // A list is kept in its own digest unless an option names one.
  if (options.digest == nullptr && !old.entries.empty()) {
    digest = &AlgorithmOf(old.entries.front().kind);
    lines.HashWith(digest->kind);
  }
  seen.assign(old.entries.size(), false);
  return true;
}

// The index of the old entries by name, made when first needed. A name
// listed twice is the first entry's: the others go.
void Update::IndexNames() {
  if (indexed) return;
  indexed = true;
  byName.reserve(old.entries.size());
  for (size_t i = 0; i < old.entries.size(); ++i) {
    if (!byName.emplace(ListedNameKey(old.entries[i].name.c_str()), i).second) seen[i] = true;
  }
}

// The old list is in walk order, so the entry after the last one found is
// most often the one: only when it is not is a name looked up.
size_t Update::EntryNamed(const char* name) {
  bool next = nextEntry < old.entries.size() && !seen[nextEntry] && old.entries[nextEntry].name == name;
  if (next) return nextEntry++;
  IndexNames();
  auto found = byName.find(ListedNameKey(name));
  if (found == byName.end()) return kNone;
  nextEntry = found->second + 1;
  return found->second;
}

// An entry of another digest than the run's is kept in its own while its
// file's stamp holds: a list may mix digests.
bool Update::Trusted(const UpdateEntry& entry, const HostFileStamp& stamp) const {
  return trusted && entry.stamped && SameStamp(entry.stamp, stamp);
}

bool Update::Racy(const HostFileStamp& stamp) const {
  return stamp.modified >= started - kStampGranularity;
}

bool Update::TakeOperands(const std::vector<const char*>& operands) {
  started = HostNowNanoseconds();
  listBase = listPath;
  size_t cut = listBase.find_last_of("/\\");
  if (cut != std::string::npos) listBase.erase(0, cut + 1);
  std::vector<const char*> directories = operands;
  if (directories.empty()) directories.push_back(".");
  for (const char* directory : directories) {
    if (HostKindOf(directory) != HostKind::kDirectory || !Enterable(directory)) {
      return Fail("\nError: Unable to read file/directory " + std::string(directory) + "\n");
    }
  }
  if (!ReadOldList()) return false;
  HostError error = 0;
  replacement = HostBeginReplacing(listPath, &error);
  if (replacement == nullptr) return FailWriting(error);
  writer.Header();
  FileFound found = [this](HostDirectory directory, const char* name, const char* label) {
    FoundFile(directory, name, label);
  };
  for (const char* directory : directories) {
    prefix = NamePrefixOf(directory);
    prefixes.push_back(ListedNameKey(prefix.c_str()));
    if (!Walk(directory, true, found)) return Fail("");
  }
  lines.FinishPending();
  SettleRemoved();
  writer.Check();
  if (!FlushList()) return FailWriting(writeError);
  HostReplacement finished = replacement;
  replacement = nullptr;
  // Windows replaces no file that is open.
  HostCloseFile(oldList);
  oldList = kNoFile;
  if (sameSoFar && written == oldSize) {
    // The list would be written as it is, byte for byte: it is left alone,
    // and nothing waits for the disk.
    HostAbandonReplacing(finished);
  } else if (!HostFinishReplacing(finished, &error)) {
    return FailWriting(error);
  }
  WriteRemoved();
  return true;
}

// A file of the walk, named by its path from the working directory.
void Update::FoundFile(HostDirectory directory, const char* name, const char* label) {
  // The list and its new file, when they are in the tree, are no files of it.
  if (NamedLikeTheList(name) && HostReplacementConcerns(replacement, directory, name)) return;
  walkName.assign(prefix).append(label);
  size_t entry = EntryNamed(walkName.c_str());
  if (entry != kNone) seen[entry] = true;
  HostFileStamp stamp;
  if (!HostStampFile(directory, name, &stamp)) {
    // Not a regular file (a dangling link, a pipe): the listing cannot open it either.
    return KeepUnread(walkName.c_str(), HashOutcome::kOpenFailed, entry, false);
  }
  if (!auditing && entry != kNone && Trusted(old.entries[entry], stamp)) {
    ++counts.unchanged;
    return Keep(entry, true);
  }
  lines.WithMemory([&] { reading.push_back({entry, stamp}); });
  lines.Add(directory, name, walkName.c_str());
}

// Whether the last component of `name` begins as the list's does: only such
// a file may be the list or its new file, which are looked at closer.
bool Update::NamedLikeTheList(const char* name) const {
  const char* last = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return std::strncmp(last, listBase.c_str(), listBase.size()) == 0;
}

// An old entry goes into the new list after the lines of the files found
// before it.
void Update::Keep(size_t entry, bool withStamp) {
  lines.WithMemory([&] { kept.emplace_back(entry, withStamp); });
  lines.AddCall(WriteKept, this);
}

void Update::WriteKept(void* raw) {
  Update* update = static_cast<Update*>(raw);
  std::pair<size_t, bool> next = update->kept.front();
  update->kept.pop_front();
  const UpdateEntry& entry = update->old.entries[next.first];
  update->writer.Entry(entry.name.c_str(), entry.kind, entry.digest,
                       next.second && entry.stamped ? &entry.stamp : nullptr);
  if (update->writer.Pending().size() >= kWriteBytes) update->FlushList();
}

// A file that could not be read is reported as the listing reports it. One
// the list named keeps its entry, without a stamp, and the run's status
// becomes 1; so does a regular file that could not be read.
void Update::KeepUnread(const char* name, HashOutcome outcome, size_t entry, bool inLineOrder) {
  if (entry != kNone || inLineOrder) ++counts.unreadable;
  std::string line = UnreadLine(name, outcome);
  if (inLineOrder) {
    WriteLine(line);
  } else if (!options.status) {
    lines.AddText(false, line);
  }
  if (entry == kNone) return;
  if (inLineOrder) {
    const UpdateEntry& old = this->old.entries[entry];
    writer.Entry(old.name.c_str(), old.kind, old.digest, nullptr);
  } else {
    Keep(entry, false);
  }
}

void Update::EndLine(const FileDone& file) {
  Reading read = reading.front();
  reading.pop_front();
  if (file.outcome != HashOutcome::kHashed) return KeepUnread(file.label, file.outcome, read.entry, true);
  ++counts.read;
  Outcome outcome = OutcomeOf(read, file);
  if (outcome == Outcome::kDamaged) {
    // The recorded digest and stamp stay: it is damaged again next time,
    // until it is restored.
    const UpdateEntry& entry = old.entries[read.entry];
    writer.Entry(entry.name.c_str(), entry.kind, entry.digest, &entry.stamp);
  } else {
    writer.Entry(file.label, digest->kind, file.digest, Racy(read.stamp) ? nullptr : &read.stamp);
  }
  if (writer.Pending().size() >= kWriteBytes) FlushList();
  switch (outcome) {
    case Outcome::kNew:
      AddNew(file);
      break;
    case Outcome::kSame:
      ++counts.ok;
      if (auditing && !options.quiet) WriteLine(ResultLine(file.label, "OK"));
      break;
    case Outcome::kChanged:
      ++counts.changed;
      WriteLine(ResultLine(file.label, "CHANGED"));
      break;
    case Outcome::kDamaged:
      ++counts.damaged;
      WriteLine(ResultLine(file.label, "DAMAGED"));
      break;
    case Outcome::kOtherDigest: break;
  }
}

// A new file: with no old entry it cannot have moved, and its line goes out
// now; else its name and digest wait for the end of the walk.
void Update::AddNew(const FileDone& file) {
  if (old.entries.empty()) {
    ++counts.added;
    return WriteLine(ResultLine(file.label, "NEW"));
  }
  lines.WithMemory([&] {
    added.Add(file.label, file.digest, file.digestSize);
  });
}

// What a file that was read is against its old entry. Under -a, one whose
// digest is not the entry's while its size and modification time are the
// entry's (in a list still as written) is damaged.
Update::Outcome Update::OutcomeOf(const Reading& read, const FileDone& file) const {
  if (read.entry == kNone) return Outcome::kNew;
  const UpdateEntry& entry = old.entries[read.entry];
  if (entry.kind != digest->kind) return Outcome::kOtherDigest;
  if (std::memcmp(entry.digest, file.digest, entry.size) == 0) return Outcome::kSame;
  bool stampKept = trusted && entry.stamped && entry.stamp.size == read.stamp.size &&
                   entry.stamp.modified == read.stamp.modified;
  return auditing && stampKept ? Outcome::kDamaged : Outcome::kChanged;
}

// Whether the old list's next bytes are `bytes`.
bool Update::OldListGoesOn(const std::string& bytes) {
  compared.resize(bytes.size());
  size_t have = 0;
  while (have < bytes.size()) {
    uint32_t got = 0;
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(bytes.size() - have, 1u << 20));
    if (!HostReadFile(oldList, &compared[have], want, &got) || got == 0) return false;
    have += got;
  }
  return compared == bytes;
}

// Writes what the list holds so far; false once a write has failed.
bool Update::FlushList() {
  std::string& pending = writer.Pending();
  if (sameSoFar) sameSoFar = OldListGoesOn(pending);
  written += pending.size();
  if (!writeFailed && !pending.empty()) {
    writeFailed = !HostWriteReplacement(replacement, pending.data(), pending.size(), &writeError);
  }
  pending.clear();
  return !writeFailed;
}

// Once the walk is done: an old entry not found below a walked directory is
// deleted, or moved to the first new file in walk order with its digest (the
// first such entry in list order takes it). Entries outside the walked
// directories, and all of them when a directory below could not be read or
// with --ignore-missing, stay as they are, after the walk's.
void Update::SettleRemoved() {
  IndexNames();  // which entries are names listed twice
  bool missed = MissedDirectories();
  std::vector<size_t> removed;  // in list order
  for (size_t i = 0; i < old.entries.size(); ++i) {
    if (seen[i]) continue;
    const UpdateEntry& entry = old.entries[i];
    std::string key = ListedNameKey(entry.name.c_str());
    bool walked = false;
    for (const std::string& walkedPrefix : prefixes) {
      walked = walked || walkedPrefix.empty() ||
               key.compare(0, walkedPrefix.size() + 1, walkedPrefix + "/") == 0;
    }
    // With --ignore-missing an entry whose file is not found stays, as one
    // outside the walked directories does.
    if (!walked || missed || options.ignoreMissing) {
      writer.Entry(entry.name.c_str(), entry.kind, entry.digest, entry.stamped ? &entry.stamp : nullptr);
    } else {
      removed.push_back(i);
    }
  }
  PairMoves(removed);
}

// Each digest's removed entries, in list order, and its new files, in walk
// order, pair one by one: those are moves, the other entries deleted. The
// index of what may pair grows with the entries removed, not the files.
void Update::PairMoves(const std::vector<size_t>& removed) {
  std::unordered_map<std::string, size_t> firstRemoved;  // of each digest, not yet paired
  std::vector<size_t> nextRemoved(removed.size(), kNone);  // of the same digest
  for (size_t k = removed.size(); k-- > 0;) {
    const UpdateEntry& entry = old.entries[removed[k]];
    auto inserted = firstRemoved.emplace(DigestKey(entry.kind, entry.digest, entry.size), k);
    if (!inserted.second) {
      nextRemoved[k] = inserted.first->second;
      inserted.first->second = k;
    }
  }
  std::vector<bool> moved(removed.size(), false);
  taken.assign(added.size(), false);
  for (size_t i = 0; i < added.size() && !firstRemoved.empty(); ++i) {
    auto pair = firstRemoved.find(DigestKey(digest->kind, AddedDigest(i), digest->size));
    if (pair == firstRemoved.end() || pair->second == kNone) continue;
    size_t k = pair->second;
    pair->second = nextRemoved[k];
    moved[k] = true;
    taken[i] = true;
    moves.emplace_back(removed[k], i);
  }
  std::sort(moves.begin(), moves.end());
  for (size_t k = 0; k < removed.size(); ++k) {
    if (!moved[k]) deleted.push_back(removed[k]);
  }
}

// The lines of what the walk did not find, once the new list is in place.
void Update::WriteRemoved() {
  for (size_t i = 0; i < added.size(); ++i) {
    if (taken[i]) continue;
    ++counts.added;
    WriteLine(ResultLine(added.Name(i), "NEW"));
  }
  for (size_t i : deleted) {
    ++counts.deleted;
    WriteLine(ResultLine(old.entries[i].name.c_str(), "DELETED"));
  }
  for (const auto& move : moves) {
    ++counts.moved;
    WriteLine(MoveLine(old.entries[move.first].name.c_str(), added.Name(move.second)));
  }
}

void Update::WriteLine(const std::string& line) {
  if (options.status) return;
  progress.ClearBeforeOutput();
  std::fputs(line.c_str(), stdout);
}

int Update::Finish() {
  lines.FinishPending();
  if (auditing) return FinishAudit();
  if (!options.status) {
    progress.ClearBeforeOutput();
    std::fputs(SummaryLine("Update", {{counts.unchanged, "unchanged"}, {counts.read, "read"},
                                      {counts.added, "NEW"}, {counts.changed, "CHANGED"},
                                      {counts.deleted, "DELETED"}, {counts.moved, "MOVED"}})
                   .c_str(),
               stdout);
  }
  return counts.unreadable > 0 ? 1 : 0;
}

// Under -a: the audit's summary, with what the update did; 2 when a file is
// damaged, 1 for any other difference, else 0.
int Update::FinishAudit() {
  if (!options.status) {
    progress.ClearBeforeOutput();
    std::fputs(SummaryLine("Audit", {{counts.ok, "OK"}, {counts.changed, "CHANGED"},
                                     {counts.damaged, "DAMAGED"}, {counts.unreadable, "unreadable"},
                                     {counts.deleted, "DELETED"}, {counts.added, "NEW"},
                                     {counts.moved, "MOVED"}})
                   .c_str(),
               stdout);
  }
  if (counts.damaged > 0) return 2;
  bool differs = counts.changed + counts.unreadable + counts.deleted + counts.added + counts.moved > 0;
  return differs ? 1 : 0;
}
