// --update LIST [DIRECTORY...]: a digest list kept up with its tree. The
// trees are walked as -a walks them; a file whose stamp (size, times,
// identity) is the one the list recorded is kept without being read, every
// other file is hashed. LIST is then written anew, in walk order, replacing
// the old one only once the new one is whole on the disk. Lines: "name:
// CHANGED" in walk order as files are read, then "name: NEW" in walk order,
// "name: DELETED" and "old: MOVED to new" in list order, and a summary.
#ifndef HASHTALLY_RUN_UPDATE_H
#define HASHTALLY_RUN_UPDATE_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "lists/update_list.h"
#include "run/job.h"

class Update : public Job {
 public:
  explicit Update(const RunParts& parts);
  ~Update() override;

  // Walks the DIRECTORY operands (none: the working directory) and writes
  // LIST. False after an error that ends the run (LIST cannot be read or
  // written, a directory cannot be walked): its message is on standard error.
  bool TakeOperands(const std::vector<const char*>& operands) override;
  // The summary line; 0, or 1 when a file could not be read.
  int Finish() override;

 private:
  static constexpr size_t kNone = SIZE_MAX;

  // A file being read, in walk order.
  struct Reading {
    size_t entry;  // its old entry, or kNone
    HostFileStamp stamp;
  };
  // The files read that the old list did not name, in walk order, kept
  // compactly: names one after another, and digests.
  class AddedFiles {
   public:
    void Add(const char* name, const unsigned char* digest, unsigned size) {
      starts.push_back(names.size());
      names.append(name, std::strlen(name) + 1);
      digests.insert(digests.end(), digest, digest + size);
      digestSize = size;
    }
    size_t size() const { return starts.size(); }
    const char* Name(size_t i) const { return names.c_str() + starts[i]; }
    const unsigned char* Digest(size_t i) const { return digests.data() + i * digestSize; }

   private:
    std::string names;
    std::vector<size_t> starts;
    std::vector<unsigned char> digests;
    unsigned digestSize = 0;
  };

  // What a file read is against its old entry.
  enum class Outcome { kNew, kSame, kChanged, kDamaged, kOtherDigest };

  bool ReadOldList();
  Outcome OutcomeOf(const Reading& read, const FileDone& file) const;
  int FinishAudit();
  bool Fail(const std::string& message);
  bool FailWriting(HostError error);
  void FoundFile(HostDirectory directory, const char* name, const char* label);
  size_t EntryNamed(const char* name);
  void IndexNames();
  bool Trusted(const UpdateEntry& entry, const HostFileStamp& stamp) const;
  bool NamedLikeTheList(const char* name) const;
  void Keep(size_t entry, bool withStamp);
  static void WriteKept(void* update);
  bool Racy(const HostFileStamp& stamp) const;
  void KeepUnread(const char* name, HashOutcome outcome, size_t entry, bool inLineOrder);
  bool FlushList();
  bool OldListGoesOn(const std::string& bytes);
  void SettleRemoved();
  void PairMoves(const std::vector<size_t>& removed);
  void AddNew(const FileDone& file);
  const unsigned char* AddedDigest(size_t i) const { return added.Digest(i); }
  void WriteRemoved();
  void WriteLine(const std::string& line);
  void BeginLine(const char*) override {}
  void ShowPercent(int, bool) override {}
  void EndLine(const FileDone& file) override;

  const char* listPath;
  std::string listBase;  // its last component
  // -a --update: every file is read and checked, as -a checks it, and the
  // list rewritten at once; a damaged file keeps its entry.
  const bool auditing;
  // What files are read with: the digest option's, else that of the old
  // list's first entry, else the default.
  const DigestAlgorithm* digest;
  int64_t started;                // when the run began, for racy stamps
  UpdateListRead old;
  size_t oldSize = 0;        // bytes of the old list
  HostFile oldList = kNoFile;  // read again beside the new one
  std::string compared;      // its bytes, a piece at a time
  bool sameSoFar = false;    // the new list's bytes so far are the old one's
  size_t written = 0;        // bytes of the new list so far
  bool trusted = false;  // the old list's stamps
  std::unordered_map<std::string, size_t> byName;
  bool indexed = false;
  size_t nextEntry = 0;  // the entry expected next in walk order
  std::vector<bool> seen;  // of each old entry
  std::vector<std::string> prefixes;  // of the walked operands
  std::string walkName;
  std::string prefix;

  HostReplacement replacement = nullptr;
  UpdateListWriter writer;
  bool writeFailed = false;
  HostError writeError = 0;

  std::deque<Reading> reading;
  std::deque<std::pair<size_t, bool>> kept;  // entries to write in line order, with stamps
  AddedFiles added;
  std::vector<bool> taken;  // of each added file: an entry moved to it
  std::vector<size_t> deleted;
  std::vector<std::pair<size_t, size_t>> moves;  // old entry, added file

  struct Counts {
    uint64_t unchanged = 0, read = 0, added = 0, changed = 0, deleted = 0, moved = 0;
    uint64_t ok = 0, damaged = 0;
    uint64_t unreadable = 0;
  } counts;
};

#endif
