// -a: a digest list audited against the tree it was made of. Each entry is
// checked as -c checks it ("name: OK", "name: FAILED", "name: FAILED open or
// read"), in list order; then the tree is walked as -r walks it, and what the
// list does not name is "name: NEW", in walk order. Last, in list order, each
// entry with no file is "name: MISSING", or, when a new file has its digest,
// "old: MOVED to new" (and that file is no longer new). A summary line counts
// each kind.
#ifndef HASHTALLY_RUN_AUDIT_H
#define HASHTALLY_RUN_AUDIT_H

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lists/audit_entries.h"
#include "run/checked_lists.h"
#include "run/job.h"

class Audit : public Job {
 public:
  explicit Audit(const RunParts& parts);

  // Audits `operands[0]`, the list ("-": standard input; a pattern: each list
  // it matches), against the trees of the others (none: the working
  // directory). The list's names are opened from the working directory, as
  // -c opens them, and the files found are named by their paths from it:
  // "sub/f" below ".", "dir/sub/f" below "dir". A directory given twice, or
  // inside another one given, is not walked again. A list that cannot be
  // opened or read is named with the reason (status 1) and no tree is
  // walked. False after an error that ends the run (a pattern that matches
  // nothing, a directory that cannot be walked): its message is on standard
  // error.
  bool TakeOperands(const std::vector<const char*>& operands) override;
  // Writes the summary line, then each list's summary as -c writes it, and
  // returns 0 when every list passed as under -c and nothing is missing, new
  // or moved; 1 otherwise.
  int Finish() override;

 private:
  using Ref = AuditEntries::Ref;

  // An entry whose file is in flight.
  struct Queued {
    Ref entry;
    ListRecord* list;
  };

  struct Counts {
    uint64_t missing = 0;
    uint64_t added = 0;  // new
    uint64_t moved = 0;
    uint64_t damaged = 0;
  };

  bool ReadLists(const char* argument);
  void ReadStamps(HostDirectory directory, const char* name);
  CheckResult Mismatch(const char* name) const;
  void ReadList(HostDirectory directory, const char* name);
  void NoteRead(ListRead read);
  void CheckEntry(const ListedDigest& digest, const std::string& name, ListRecord* list);
  void EndEntry(const Queued& queued, const FileDone& file);
  bool WalkTrees(std::vector<const char*> directories);
  void SettleEntries();
  void FoundFile(HostDirectory directory, const char* name, const char* label);
  bool MayHaveMoved();
  void WriteNew(const char* name, bool inLineOrder);
  void WriteNewIfOpenable(HostDirectory directory, const char* name, const char* shown);
  void WriteUnread(const char* name, HashOutcome outcome, bool inLineOrder);
  void EndCandidate(const FileDone& file);
  void WriteMissingAndMoved();
  void BeginLine(const char*) override {}
  void ShowPercent(int percent, bool shownBefore) override;
  void EndLine(const FileDone& file) override;

  CheckedLists lists;
  // The stamps a list written by --update keeps (size and modification time
  // of each entry's file, by name): a file whose digest changed while they
  // did not is damaged. None when no list keeps any.
  std::unordered_map<std::string, HostFileStamp> stamps;
  bool stampsKept = false;
  bool listsRead = true;  // every list was opened and read whole
  AuditEntries entries;
  // What new files are hashed with: the digest of the list's first entry (a
  // list that mixes digests finds moves of that digest only).
  DigestKind walkDigest = (*Digests().begin())->kind;
  Counts counts;

  // The directory being walked, as the start of its files' names.
  std::string prefix;
  std::string walkName;

  bool walking = false;  // the entries are all checked; new files may be in flight
  // Of the lines in flight: the entries being checked, oldest first, or
  // while walking, how many new files are read to find what moved.
  std::deque<Queued> queued;
  uint64_t candidatesInFlight = 0;
  // The new names of the entries that moved, in walk order.
  std::vector<std::pair<Ref, std::string>> moves;
};

#endif
