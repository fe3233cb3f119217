#include "lists/audit_entries.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/host.h"

namespace {

// The state, the digest's kind and size, and the digest, then the name and
// its NUL, rounded up to 4 bytes.
size_t RecordBytes(size_t head, size_t nameLength) { return (head + nameLength + 1 + 3) & ~size_t{3}; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A name as a path: "\" as "/", a run of separators as one, and "."
// components left out ("./a", "a//b", "a/./b" name the files "a" and "a/b"
// do); ".." stays. A name of "." components alone stays as it is.
void FoldPath(const char* name, std::string* path) {
  path->clear();
  if (IsSeparator(name[0])) path->push_back('/');
  size_t root = path->size();
  for (const char* p = name; *p != '\0';) {
    while (IsSeparator(*p)) ++p;
    size_t length = std::strcspn(p, "/\\");
    bool dot = length == 1 && p[0] == '.';
    if (length > 0 && !dot) {
      if (path->size() > root) path->push_back('/');
      path->append(p, length);
    }
    p += length;
  }
  if (path->size() == root && name[0] != '\0') path->assign(name);
}

// The bytes of a name that are compared: folded as a path, and with the
// case of its letters folded where the file system ignores it, as the host
// folds them. Both strings are the caller's, used again from name to name.
struct Compared {
  std::string path;
  std::string folded;
  const char* Of(const char* name) {
    FoldPath(name, &path);
    return HostFoldCase(path.c_str(), &folded) ? folded.c_str() : path.c_str();
  }
};

char Separated(char c) { return c == '\\' ? '/' : c; }

uint32_t HashCompared(const char* compared) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char* p = compared; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(Separated(*p))) * 16777619u;
  }
  return hash;
}

bool SameCompared(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Separated(*a) != Separated(*b)) return false;
  }
  return *a == *b;
}

// The slot where a hash's probe starts, in a table of `size` slots.
size_t SlotOf(uint32_t hash, size_t size) {
  return static_cast<size_t>((static_cast<uint64_t>(hash) * size) >> 32);
}

}  // namespace

// Whether a name is its own key: no "\\", no run of "/", no "." component,
// and names compared byte for byte. Most names are.
bool IsOwnKey(const char* name) {
  if (kHostNamesIgnoreCase || name[0] == '\0') return false;
  char before = '/';
  for (const char* p = name;; ++p) {
    char c = *p;
    bool dot = before == '/' && c == '.' && (p[1] == '/' || p[1] == '\0');
    if (c == '\\' || (c == '/' && before == '/' && p != name) || dot) return false;
    if (c == '\0') return before != '/' || p == name + 1;
    before = c;
  }
}

std::string ListedNameKey(const char* name) {
  if (IsOwnKey(name)) return name;
  Compared compared;
  std::string key = compared.Of(name);
  for (char& c : key) c = Separated(c);
  return key;
}

bool SameListedName(const char* a, const char* b) {
  Compared first;
  Compared second;
  return SameCompared(first.Of(a), second.Of(b));
}

AuditEntries::Ref AuditEntries::Add(DigestKind kind, const unsigned char* digest,
                                    const std::string& name) {
  const unsigned size = AlgorithmOf(kind).size;
  const size_t head = kHead + size;
  size_t bytes = RecordBytes(head, name.size());
  if (bytes > kBlockBytes) throw std::bad_alloc();
  if (blocks.empty() || blockUsed.back() + bytes > kBlockBytes) {
    if (blocks.size() >= (size_t{UINT32_MAX} * 4) / kBlockBytes) throw std::bad_alloc();
    blocks.reserve(blocks.size() + 1);
    blockUsed.reserve(blocks.size() + 1);
    blocks.emplace_back(new unsigned char[kBlockBytes]);
    blockUsed.push_back(0);
  }
  size_t at = (blocks.size() - 1) * kBlockBytes + blockUsed.back();
  unsigned char* record = blocks.back().get() + blockUsed.back();
  record[0] = static_cast<unsigned char>(EntryState::kPending);
  record[1] = static_cast<unsigned char>(kind);
  record[2] = static_cast<unsigned char>(size);
  std::memcpy(record + kHead, digest, size);
  std::memcpy(record + head, name.data(), name.size());
  std::memset(record + head + name.size(), 0, bytes - head - name.size());
  blockUsed.back() += bytes;
  end = static_cast<Ref>((at + bytes) / 4);
  ++count;
  return static_cast<Ref>(at / 4);
}

AuditEntries::Ref AuditEntries::Next(Ref entry) const {
  size_t at = size_t{entry} * 4 + RecordBytes(kHead + DigestSize(entry), std::strlen(Name(entry)));
  size_t block = (size_t{entry} * 4) / kBlockBytes;
  if (at - block * kBlockBytes == blockUsed[block] && block + 1 < blocks.size()) {
    at = (block + 1) * kBlockBytes;
  }
  return static_cast<Ref>(at / 4);
}

void AuditEntries::IndexNames() {
  // A quarter of the slots stays empty, so that probes stay short.
  names.assign(count + count / 3 + 1, 0);
  Compared compared;
  for (Ref entry = First(); entry != End(); entry = Next(entry)) {
    size_t slot = SlotOf(HashCompared(compared.Of(Name(entry))), names.size());
    while (names[slot] != 0) slot = slot + 1 == names.size() ? 0 : slot + 1;
    names[slot] = entry + 1;
  }
}

bool AuditEntries::Lists(const char* name) const {
  if (names.empty()) return false;
  Compared sought;
  const char* compared = sought.Of(name);
  size_t slot = SlotOf(HashCompared(compared), names.size());
  Compared entry;
  while (names[slot] != 0) {
    if (SameCompared(entry.Of(Name(names[slot] - 1)), compared)) return true;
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
  std::sort(missing.begin(), missing.end(), [this](Ref a, Ref b) {
    int order = CompareDigest(a, Kind(b), Digest(b));
    return order != 0 ? order < 0 : a < b;
  });
  missingLeft = total;
}

// Within one digest the entries taken so far are the first ones in list
// order, so the array stays partitioned: those before `digest`, and those of
// `digest` already moved, come first.
int AuditEntries::CompareDigest(Ref entry, DigestKind kind, const unsigned char* digest) const {
  if (Kind(entry) != kind) return Kind(entry) < kind ? -1 : 1;
  return std::memcmp(Digest(entry), digest, DigestSize(entry));
}

bool AuditEntries::EarlierThan(Ref entry, DigestKind kind, const unsigned char* digest) const {
  int order = CompareDigest(entry, kind, digest);
  return order < 0 || (order == 0 && State(entry) == EntryState::kMoved);
}

bool AuditEntries::TakeMissing(DigestKind kind, const unsigned char* digest, Ref* taken) {
  auto found = std::partition_point(missing.begin(), missing.end(),
                                    [&](Ref entry) { return EarlierThan(entry, kind, digest); });
  if (found == missing.end() || CompareDigest(*found, kind, digest) != 0) return false;
  SetState(*found, EntryState::kMoved);
  --missingLeft;
  *taken = *found;
  return true;
}
