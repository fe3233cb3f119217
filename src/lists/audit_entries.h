// The entries of a list under audit, kept compactly: a list of a million
// entries costs about as much memory as its own bytes. Each entry is one
// record in blocks of memory, in list order (state, digest kind and size,
// digest, name); a table of
// 32-bit references finds an entry by its name, and a sorted array finds the
// missing entries by their digest. No I/O.
#ifndef HASHTALLY_LISTS_AUDIT_ENTRIES_H
#define HASHTALLY_LISTS_AUDIT_ENTRIES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "digest/digests.h"

enum class EntryState : unsigned char {
  kPending,  // being checked
  kChecked,  // its file was found (OK, FAILED, or it could not be read)
  kMissing,  // no file by its name
  kMoved,    // missing, and a new file has its digest
};

// Names are compared as paths, with "\" and "/" as the same separator, a run
// of separators as one and without "." components ("./a", "a//b", "a/./b"),
// so that a list written on Windows, or by a tool that writes "./name",
// names the files the walk finds; ".." stays as it is. And as the file
// system compares them, on Windows regardless of the case of their letters.
bool SameListedName(const char* a, const char* b);
// The bytes two names that are the same have in common, to find a name by.
std::string ListedNameKey(const char* name);

class AuditEntries {
 public:
  // A record's place in the blocks, in units of 4 bytes.
  using Ref = uint32_t;

  // Adds an entry (`name` without NUL bytes; a digest of `kind`, its size
  // in bytes) after those added so far. Throws std::bad_alloc, with nothing
  // added, when no memory is left.
  Ref Add(DigestKind kind, const unsigned char* digest, const std::string& name);
  size_t Count() const { return count; }

  EntryState State(Ref entry) const { return static_cast<EntryState>(Record(entry)[0]); }
  void SetState(Ref entry, EntryState state) { Record(entry)[0] = static_cast<unsigned char>(state); }
  DigestKind Kind(Ref entry) const { return static_cast<DigestKind>(Record(entry)[1]); }
  unsigned DigestSize(Ref entry) const { return Record(entry)[2]; }
  const unsigned char* Digest(Ref entry) const { return Record(entry) + kHead; }
  const char* Name(Ref entry) const {
    return reinterpret_cast<const char*>(Record(entry) + kHead + DigestSize(entry));
  }

  // The entries in list order: for (Ref e = First(); e != End(); e = Next(e)).
  Ref First() const { return 0; }
  Ref Next(Ref entry) const;
  Ref End() const { return end; }

  // Once every entry is added: makes the table of names. Throws std::bad_alloc.
  void IndexNames();
  // Whether the list names `name` (after IndexNames).
  bool Lists(const char* name) const;

  // Once every entry is checked: makes the array of the missing ones.
  // Throws std::bad_alloc.
  void IndexMissing();
  size_t MissingLeft() const { return missingLeft; }
  // The first missing entry in list order whose digest is `digest`, of
  // `kind`, and that no new file has matched yet: marks it moved and returns
  // true.
  bool TakeMissing(DigestKind kind, const unsigned char* digest, Ref* taken);

 private:
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  static constexpr size_t kHead = 3;  // state, kind and size before the digest

  unsigned char* Record(Ref entry) const {
    size_t at = size_t{entry} * 4;
    return blocks[at / kBlockBytes].get() + at % kBlockBytes;
  }
  // Missing entries are ordered by digest kind, digest, then list order.
  int CompareDigest(Ref entry, DigestKind kind, const unsigned char* digest) const;
  bool EarlierThan(Ref missing, DigestKind kind, const unsigned char* digest) const;

  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  std::vector<size_t> blockUsed;  // bytes of records in each block
  Ref end = 0;
  size_t count = 0;
  std::vector<Ref> names;    // open addressing; an entry is stored as its Ref + 1
  std::vector<Ref> missing;  // by digest, then in list order
  size_t missingLeft = 0;
};

#endif
