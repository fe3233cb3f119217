/*
 * Keeps the entries of a list packed in large blocks, each named by a Ref, its byte offset divided
 * by 4, so Refs rise in list order. Two indexes are built over the records: a hash table of names
 * and an array of missing entries sorted by digest. Add every entry before IndexNames, and set the
 * states before IndexMissing, as neither index follows later additions.
 */
#include "frontend/audit_entries.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kRecordHead = 17;  // the digest and the state before the name

// Rounds up to a multiple of 4, which lets a Ref count in fours: a name of 5 characters takes 17 +
// 5 + 1 = 23 bytes, so 24.
size_t RecordBytes(size_t nameLength) { return (kRecordHead + nameLength + 1 + 3) & ~size_t{3}; }

// A name's characters as they are compared: "\" as "/", after any leading "./".
const char* SkipCurrentDirectory(const char* name) {
  while ((name[0] == '.') && (name[1] == '/' || name[1] == '\\') && name[2] != '\0') name += 2;
  return name;
}

char Folded(char c) { return c == '\\' ? '/' : c; }

// Must fold names just as SameListedName does, or equal names would start their probes at
// different slots.
uint32_t HashName(const char* name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char* p = SkipCurrentDirectory(name); *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(Folded(*p))) * 16777619u;
  }
  return hash;
}

// The slot where a hash's probe starts, in a table of `size` slots.
size_t SlotOf(uint32_t hash, size_t size) {
  // Scales the hash to 0..size-1 without a division: 0x80000000 in 10 slots gives 5.
  return static_cast<size_t>((static_cast<uint64_t>(hash) * size) >> 32);
}

}  // namespace

bool SameListedName(const char* a, const char* b) {
  a = SkipCurrentDirectory(a);
  b = SkipCurrentDirectory(b);
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Folded(*a) != Folded(*b)) return false;
  }
  return *a == *b;
}

AuditEntries::Ref AuditEntries::Add(const unsigned char digest[16], const std::string& name) {
  size_t bytes = RecordBytes(name.size());
  if (bytes > kBlockBytes) throw std::bad_alloc();
  if (blocks.empty() || blockUsed.back() + bytes > kBlockBytes) {
    // Keeps every offset, divided by 4, within a 32-bit Ref.
    if (blocks.size() >= (size_t{UINT32_MAX} * 4) / kBlockBytes) throw std::bad_alloc();
    // Both vectors get their room before either grows, so a failed allocation leaves them equally
    // long.
    blocks.reserve(blocks.size() + 1);
    blockUsed.reserve(blocks.size() + 1);
    blocks.emplace_back(new unsigned char[kBlockBytes]);
    blockUsed.push_back(0);
  }
  size_t at = (blocks.size() - 1) * kBlockBytes + blockUsed.back();
  unsigned char* record = blocks.back().get() + blockUsed.back();
  std::memcpy(record, digest, 16);
  record[16] = static_cast<unsigned char>(EntryState::kPending);
  std::memcpy(record + kRecordHead, name.data(), name.size());
  std::memset(record + kRecordHead + name.size(), 0, bytes - kRecordHead - name.size());
  blockUsed.back() += bytes;
  end = static_cast<Ref>((at + bytes) / 4);
  ++count;
  return static_cast<Ref>(at / 4);
}

AuditEntries::Ref AuditEntries::Next(Ref entry) const {
  size_t at = size_t{entry} * 4 + RecordBytes(std::strlen(Name(entry)));
  size_t block = (size_t{entry} * 4) / kBlockBytes;
  // At the end of a block's used part the next record opens the following block; in the last block
  // the result equals End().
  if (at - block * kBlockBytes == blockUsed[block] && block + 1 < blocks.size()) {
    at = (block + 1) * kBlockBytes;
  }
  return static_cast<Ref>(at / 4);
}

void AuditEntries::IndexNames() {
  // A quarter of the slots stays empty, so that probes stay short.
  names.assign(count + count / 3 + 1, 0);
  for (Ref entry = First(); entry != End(); entry = Next(entry)) {
    size_t slot = SlotOf(HashName(Name(entry)), names.size());
    while (names[slot] != 0) slot = slot + 1 == names.size() ? 0 : slot + 1;
    // Stored one higher, since 0 marks an empty slot and the first Ref is 0.
    names[slot] = entry + 1;
  }
}

bool AuditEntries::Lists(const char* name) const {
  if (names.empty()) return false;
  size_t slot = SlotOf(HashName(name), names.size());
  while (names[slot] != 0) {
    if (SameListedName(Name(names[slot] - 1), name)) return true;
    slot = slot + 1 == names.size() ? 0 : slot + 1;
  }
  return false;
}

void AuditEntries::IndexMissing() {
  size_t total = 0;
  for (Ref entry = First(); entry != End(); entry = Next(entry)) {
    total += State(entry) == EntryState::kMissing ? 1 : 0;
  }
  missing.reserve(total);
  for (Ref entry = First(); entry != End(); entry = Next(entry)) {
    if (State(entry) == EntryState::kMissing) missing.push_back(entry);
  }
  // Equal digests are ordered by Ref, so the earliest in the list is taken first.
  std::sort(missing.begin(), missing.end(), [this](Ref a, Ref b) {
    int order = std::memcmp(Digest(a), Digest(b), 16);
    return order != 0 ? order < 0 : a < b;
  });
  missingLeft = total;
}

// Within one digest the entries taken so far are the first ones in list
// order, so the array stays partitioned: those before `digest`, and those of
// `digest` already moved, come first.
bool AuditEntries::EarlierThan(Ref entry, const unsigned char digest[16]) const {
  int order = std::memcmp(Digest(entry), digest, 16);
  return order < 0 || (order == 0 && State(entry) == EntryState::kMoved);
}

// Finds the first entry not yet taken by binary search. If Refs 0, 12 and 30 share a digest, three
// calls take them in that order and a fourth returns false.
bool AuditEntries::TakeMissing(const unsigned char digest[16], Ref* taken) {
  auto found = std::partition_point(missing.begin(), missing.end(),
                                    [&](Ref entry) { return EarlierThan(entry, digest); });
  if (found == missing.end() || std::memcmp(Digest(*found), digest, 16) != 0) return false;
  SetState(*found, EntryState::kMoved);
  --missingLeft;
  *taken = *found;
  return true;
}
