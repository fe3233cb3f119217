// The working directory, paths, and the file search on POSIX systems.
#include "host/host.h"
#include "host/host_posix.h"
#include "host/posix/internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

using host_posix::DirectoryFd;
using host_posix::HeldDirectory;
using host_posix::lastOpenError;
using host_posix::OpenRecordingError;

const char kHostDirectorySuffix[] = "/*";
const char kHostSeparator = '/';
const bool kHostNamesIgnoreCase = false;

// ---------------------------------------------------------------------------
// Directories and paths

namespace {

// The working directory as the last GetCurrentDirectoryA read it or the last
// SetCurrentDirectoryA to a clean absolute path named it, so that resolving a
// relative path needs no system call. Like the process's current-directory
// string on Windows, it is the path as given, not re-read from the kernel.
// Touched by the walk's thread only, as every call that reads or sets it
// (host.h); not thread_local, whose string would register a destructor for
// the thread, which takes memory the C library ends the process without.
std::string knownDirectory;
bool knownDirectoryValid = false;

// Lexical clean-up of an absolute path, component by component: "" and "."
// vanish, ".." drops the component before it and stops at the root. The
// result has no trailing separator except for the root itself.
std::string CleanAbsolutePath(const std::string& path) {
  std::string result;
  result.reserve(path.size() + 1);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    size_t length = end - start;
    bool dot = length == 1 && path[start] == '.';
    bool dotDot = length == 2 && path[start] == '.' && path[start + 1] == '.';
    if (dotDot) {
      size_t parent = result.rfind('/');
      result.resize(parent == std::string::npos ? 0 : parent);
    } else if (length > 0 && !dot) {
      result += '/';
      result.append(path, start, length);
    }
    start = end + 1;
  }
  return result.empty() ? "/" : result;
}

// What the last GetFileAttributesA, or SetCurrentDirectoryA, learned of a
// path that is no directory. The walk looks at every argument before it
// searches for it, so the search for the same path right after reuses this
// look-up instead of asking the system again. Any change of directory
// forgets it. Touched by the walk's thread only, as knownDirectory is.
struct Lookup {
  bool valid = false;
  std::string path;
  bool exists = false;  // stat succeeded (symbolic links followed)
  mode_t mode = 0;
};
Lookup lastLookup;

bool WorkingDirectory(std::string* directory) {
  if (!knownDirectoryValid) {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return false;
    knownDirectory = cwd;
    knownDirectoryValid = true;
    std::free(cwd);
  }
  *directory = knownDirectory;
  return true;
}

}  // namespace

DWORD GetCurrentDirectoryA(DWORD length, char* buffer) {
  if (length > 0 && getcwd(buffer, length) != nullptr) {
    knownDirectory = buffer;
    knownDirectoryValid = true;
    return static_cast<DWORD>(std::strlen(buffer));
  }
  // A directory that was removed is not one whose name is too long: only the
  // second gets the size it needs, as on Windows.
  if (length > 0 && errno != ERANGE && errno != ENAMETOOLONG) return 0;
  char* whole = getcwd(nullptr, 0);
  size_t needed = whole != nullptr ? std::strlen(whole) + 1 : length;
  std::free(whole);
  return static_cast<DWORD>(std::max<size_t>(needed, length));
}

HostDirectory HostOpenDirectory(HostDirectory parent, const char* name) {
  if (*name == '\0') {
    lastOpenError = ENOENT;
    return nullptr;
  }
  // Through "name/." the open needs leave to search the directory, as a
  // change into it would: one that may be read but not entered is refused.
  // One that may be entered but not read is held by an O_PATH descriptor:
  // its files may still be opened by name.
  std::string entered = name;
  entered += "/.";
  int fd = openat(DirectoryFd(parent), entered.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool readable = fd >= 0;
  if (!readable && errno == EACCES) {
    fd = openat(DirectoryFd(parent), entered.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  lastOpenError = fd < 0 ? errno : 0;
  if (fd < 0) return nullptr;
  HeldDirectory* directory = new (std::nothrow) HeldDirectory(fd, readable);
  if (directory == nullptr) {
    close(fd);
    lastOpenError = ENOMEM;
    return nullptr;
  }
  return HeldHandle(directory);
}

void ForgetHeldDirectory(HostDirectory directory) {
  HeldDirectory* held = HeldRecord<HeldDirectory>(directory);
  close(held->fd);
  delete held;
}

DWORD HostDirectoryPath(const char* path, DWORD length, char* buffer) {
  // The kernel's own path of the directory, links resolved, as getcwd(3)
  // would give it once inside.
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return errno == ENAMETOOLONG ? length + 1 : 0;
  size_t size = std::strlen(resolved);
  DWORD result = static_cast<DWORD>(size);
  if (size + 1 > length) {
    result = static_cast<DWORD>(size + 1);
  } else {
    std::memcpy(buffer, resolved, size + 1);
  }
  std::free(resolved);
  return result;
}

bool HostPathsMatch(const char* a, const char* b, size_t length) {
  return std::memcmp(a, b, length) == 0;
}

bool HostFoldCase(const char*, std::string*) { return false; }

DWORD GetFileAttributesA(const char* path) {
  struct stat info;
  bool exists = stat(path, &info) == 0;
  lastLookup = {true, path, exists, exists ? info.st_mode : 0};
  if (!exists) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetCurrentDirectoryA(const char* path) {
  lastLookup.valid = false;
  if (path[0] != '/') {
    struct stat info;
    bool exists = stat(path, &info) == 0;
    if (!exists || !S_ISDIR(info.st_mode)) {
      lastLookup = {true, path, exists, exists ? info.st_mode : 0};
      return 0;
    }
  }
  if (chdir(path) != 0) return 0;
  // Only a path with no "." or ".." can be kept as it is: through a symbolic
  // link, ".." is not the lexical parent.
  std::string named = path;
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  knownDirectoryValid = path[0] == '/' && CleanAbsolutePath(named) == named;
  if (knownDirectoryValid) knownDirectory = named;
  return 1;
}

DWORD GetFullPathNameA(const char* path, DWORD length, char* buffer, char** filePart) {
  std::string full;
  if (path[0] != '/') {
    if (!WorkingDirectory(&full)) return 0;
    full += '/';
  }
  full += path;

  std::string result = CleanAbsolutePath(full);
  bool trailingSeparator = full.back() == '/' || result == "/";
  if (trailingSeparator && result != "/") result += '/';

  if (result.size() + 1 > length) return static_cast<DWORD>(result.size() + 1);
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  if (filePart != nullptr) {
    *filePart = trailingSeparator ? nullptr : buffer + result.rfind('/') + 1;
  }
  return static_cast<DWORD>(result.size());
}

// ---------------------------------------------------------------------------
// File search

namespace {

struct Entry {
  uint32_t offset;     // where the name starts in Search::names
  unsigned char kind;  // d_type as the directory reported it
};

struct Search {
  int directoryFd = -1;       // the searched directory, for stat of each entry
  bool ownsFd = true;         // else the descriptor is a held directory's
  std::vector<char> names;    // the matching names, each NUL-terminated
  std::vector<Entry> entries; // in byte order of the names
  size_t next = 0;
};

// Attributes of one entry. A symbolic link has the reparse-point bit, and the
// directory bit when it leads to a directory; a dangling link, or an entry
// that cannot be looked at, counts as a file.
DWORD AttributesOf(int directoryFd, const char* name, unsigned char kind) {
  if (kind == DT_DIR) return FILE_ATTRIBUTE_DIRECTORY;
  if (kind == DT_REG || directoryFd < 0) return 0;
  struct stat info;
  DWORD link = 0;
  if (kind == DT_LNK || kind == DT_UNKNOWN) {
    if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!S_ISLNK(info.st_mode)) return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    link = FILE_ATTRIBUTE_REPARSE_POINT;
  }
  if (fstatat(directoryFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode)) {
    return link | FILE_ATTRIBUTE_DIRECTORY;
  }
  return link;
}

BOOL FillRecord(Search* search, WIN32_FIND_DATAA* record) {
  if (search->next >= search->entries.size()) return 0;
  const Entry& entry = search->entries[search->next++];
  const char* name = search->names.data() + entry.offset;
  record->dwFileAttributes = AttributesOf(search->directoryFd, name, entry.kind);
  size_t length = strnlen(name, MAX_PATH - 1);
  std::memcpy(record->cFileName, name, length);
  record->cFileName[length] = '\0';
  return 1;
}

void CloseSearch(Search* search) {
  if (search->directoryFd >= 0 && search->ownsFd) close(search->directoryFd);
  delete search;
}

// Sorts entries whose names share their first `depth` bytes into byte order,
// as strcmp orders them, one byte at a time: the entries go into a bucket
// per byte at `depth`, in place, and each bucket is sorted by the next byte.
// A pass reads one byte of each name, where a sort by comparison would read
// whole names some twenty times over; in a directory of many thousand
// entries, whose names no longer fit in the caches, that is most of its
// time. Small buckets, and names alike beyond kRadixDepth bytes, are
// sorted by comparison. The names of a bucket of byte 0 have ended: they
// are equal and stay as they are. The buckets' bounds of each depth live in
// `bounds[depth]`, off the stack, so that the sort runs on a small stack.
constexpr size_t kSortByComparison = 32;
constexpr size_t kRadixDepth = 16;

struct BucketBounds {
  uint32_t start[257];
  uint32_t next[256];
};

void SortByName(Entry* first, Entry* last, const char* base, size_t depth, BucketBounds* bounds) {
  size_t count = static_cast<size_t>(last - first);
  if (count <= kSortByComparison || depth >= kRadixDepth) {
    std::sort(first, last, [base, depth](const Entry& a, const Entry& b) {
      return std::strcmp(base + a.offset + depth, base + b.offset + depth) < 0;
    });
    return;
  }
  auto byteOf = [base, depth](const Entry& entry) {
    return static_cast<unsigned char>(base[entry.offset + depth]);
  };
  uint32_t* start = bounds[depth].start;
  uint32_t* next = bounds[depth].next;
  std::fill(start, start + 257, 0);
  for (const Entry* entry = first; entry != last; ++entry) ++start[byteOf(*entry) + 1];
  for (unsigned b = 0; b < 256; ++b) start[b + 1] += start[b];
  std::copy(start, start + 256, next);
  // Each entry out of its bucket is swapped into the next free place of its
  // own, until the place being filled gets one that belongs there.
  for (unsigned b = 0; b < 256; ++b) {
    while (next[b] < start[b + 1]) {
      Entry moving = first[next[b]];
      unsigned byte = byteOf(moving);
      while (byte != b) {
        std::swap(moving, first[next[byte]++]);
        byte = byteOf(moving);
      }
      first[next[b]++] = moving;
    }
  }
  for (unsigned b = 1; b < 256; ++b) {
    if (start[b + 1] - start[b] > 1) {
      SortByName(first + start[b], first + start[b + 1], base, depth + 1, bounds);
    }
  }
}

// Reads the entries of the open directory that match `pattern`, sorted by name.
bool CollectMatches(Search* search, const char* pattern) {
  // getdents64(2) straight from the directory's own descriptor: no second
  // descriptor for a DIR stream, which a low descriptor limit may not have.
  constexpr size_t kEntriesRead = 32 * 1024;
  std::unique_ptr<char[]> buffer(new char[kEntriesRead]);
  while (true) {
    ssize_t got = getdents64(search->directoryFd, buffer.get(), kEntriesRead);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      lastOpenError = errno;
      return false;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
      at += entry->d_reclen;
      size_t length = std::strlen(entry->d_name);
      if (length >= MAX_PATH || !HostWildcardMatch(pattern, entry->d_name)) continue;
      search->entries.push_back({static_cast<uint32_t>(search->names.size()), entry->d_type});
      search->names.insert(search->names.end(), entry->d_name, entry->d_name + length + 1);
    }
  }

  Entry* entries = search->entries.data();
  std::vector<BucketBounds> bounds(search->entries.size() > kSortByComparison ? kRadixDepth : 0);
  SortByName(entries, entries + search->entries.size(), search->names.data(), 0, bounds.data());
  return true;
}

// A name without wildcards is looked up directly rather than by reading the
// whole directory, so that a long list of file arguments stays cheap.
bool CollectLiteral(Search* search, const char* spec, const char* name) {
  struct stat info;
  unsigned char kind;
  bool known = lastLookup.valid && lastLookup.path == spec;
  lastLookup.valid = false;
  bool exists = known ? lastLookup.exists : stat(spec, &info) == 0;
  mode_t mode = known ? lastLookup.mode : info.st_mode;
  if (exists) {
    kind = S_ISDIR(mode) ? DT_DIR : DT_REG;
  } else if (lstat(spec, &info) == 0) {
    kind = DT_REG;  // a dangling link counts as a file
  } else {
    return false;
  }
  search->names.assign(name, name + std::strlen(name) + 1);
  search->entries.push_back({0, kind});
  return true;
}

bool HasWildcards(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

// True when a component of the first `length` bytes of `path` is "..".
bool StepsUp(const char* path, size_t length) {
  for (size_t start = 0; start < length;) {
    size_t end = start;
    while (end < length && path[end] != '/') ++end;
    if (end - start == 2 && path[start] == '.' && path[start + 1] == '.') return true;
    start = end + 1;
  }
  return false;
}

// `spec` with its directory part resolved as GetFullPathNameA resolves it,
// followed by its last component. False when the working directory is gone.
bool ResolveSearchDirectory(const char* spec, const char* slash, std::string* resolved) {
  std::string full;
  if (spec[0] != '/') {
    if (!WorkingDirectory(&full)) return false;
    full += '/';
  }
  full.append(spec, slash - spec);
  *resolved = CleanAbsolutePath(full);
  if (*resolved != "/") *resolved += '/';
  *resolved += slash + 1;
  return true;
}

HANDLE FirstMatch(const char* spec, WIN32_FIND_DATAA* record) {
  const char* slash = std::strrchr(spec, '/');
  // A search looks in the directory that GetFullPathNameA names, and so the
  // directory line and the opens: there ".." drops the component before it,
  // where the kernel would take the parent of wherever a symbolic link led.
  // Without a ".." both mean the same directory, and the specification is
  // searched as given, which keeps SetCurrentDirectoryA's look-up of it usable.
  std::string resolved;
  if (slash != nullptr && StepsUp(spec, slash - spec)) {
    if (!ResolveSearchDirectory(spec, slash, &resolved)) return INVALID_HANDLE_VALUE;
    spec = resolved.c_str();
    slash = std::strrchr(spec, '/');
  }
  const char* pattern = slash != nullptr ? slash + 1 : spec;
  if (*pattern == '\0' || std::strlen(pattern) >= MAX_PATH) return INVALID_HANDLE_VALUE;

  std::unique_ptr<Search, void (*)(Search*)> search(new Search, CloseSearch);
  bool found;
  lastOpenError = 0;
  if (!HasWildcards(pattern)) {
    found = CollectLiteral(search.get(), spec, pattern);
  } else {
    std::string directory = slash == nullptr ? "." : std::string(spec, slash - spec);
    if (directory.empty()) directory = "/";
    search->directoryFd = OpenRecordingError(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    found = search->directoryFd >= 0 && CollectMatches(search.get(), pattern);
  }
  if (!found || !FillRecord(search.get(), record)) return INVALID_HANDLE_VALUE;
  return search.release();
}

}  // namespace

// A search that could not get the memory it needs fails as one short of
// file handles does, to be tried again once the files in flight gave theirs
// back.
HANDLE FindFirstFileA(const char* spec, WIN32_FIND_DATAA* record) {
  try {
    return FirstMatch(spec, record);
  } catch (const std::bad_alloc&) {
    lastOpenError = ENOMEM;
    return INVALID_HANDLE_VALUE;
  }
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* record) {
  return FillRecord(static_cast<Search*>(handle), record);
}

BOOL FindClose(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
  CloseSearch(static_cast<Search*>(handle));
  return 1;
}

namespace {

// A name without wildcards, in the directory `directoryFd`: looked up alone.
bool CollectLiteralAt(Search* search, int directoryFd, const char* name) {
  struct stat info;
  unsigned char kind;
  if (fstatat(directoryFd, name, &info, 0) == 0) {
    kind = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
  } else if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    kind = DT_REG;  // a dangling link counts as a file
  } else {
    lastOpenError = errno;
    return false;
  }
  search->names.assign(name, name + std::strlen(name) + 1);
  search->entries.push_back({0, kind});
  return true;
}

// Whether a search of `directory` reads its entries from the held
// descriptor itself.
bool ReadsHeldDescriptor(HostDirectory directory) {
  return directory != nullptr && HeldRecord<HeldDirectory>(directory)->readable;
}

// The descriptor a search of `directory` reads its entries from: the held
// one, rewound when a search read it before, or one of its own; -1 when
// neither can be had. The search holds no hold of its own: the walk keeps
// the directory held while it goes through the entries.
int SearchDescriptor(HostDirectory directory) {
  if (ReadsHeldDescriptor(directory)) {
    HeldDirectory* held = HeldRecord<HeldDirectory>(directory);
    if (held->entriesRead && lseek(held->fd, 0, SEEK_SET) != 0) {
      lastOpenError = errno;
      return -1;
    }
    held->entriesRead = true;
    return held->fd;
  }
  int fd = openat(DirectoryFd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) lastOpenError = errno;
  return fd;
}

HANDLE FirstMatchIn(HostDirectory directory, const char* pattern, WIN32_FIND_DATAA* record) {
  if (*pattern == '\0' || std::strlen(pattern) >= MAX_PATH) return INVALID_HANDLE_VALUE;
  std::unique_ptr<Search, void (*)(Search*)> search(new Search, CloseSearch);
  bool found;
  lastOpenError = 0;
  int base = DirectoryFd(directory);
  if (!HasWildcards(pattern)) {
    found = CollectLiteralAt(search.get(), base, pattern);
  } else {
    search->directoryFd = SearchDescriptor(directory);
    search->ownsFd = !ReadsHeldDescriptor(directory);
    found = search->directoryFd >= 0 && CollectMatches(search.get(), pattern);
  }
  if (!found || !FillRecord(search.get(), record)) return INVALID_HANDLE_VALUE;
  return search.release();
}

}  // namespace

HANDLE HostFindFirstIn(HostDirectory directory, const char* pattern, WIN32_FIND_DATAA* record) {
  try {
    return FirstMatchIn(directory, pattern, record);
  } catch (const std::bad_alloc&) {
    lastOpenError = ENOMEM;
    return INVALID_HANDLE_VALUE;
  }
}

HANDLE HostFindFirst(const char* spec, WIN32_FIND_DATAA* record) {
  return FindFirstFileA(spec, record);
}

BOOL HostFindNext(HANDLE search, WIN32_FIND_DATAA* record) { return FindNextFileA(search, record); }

BOOL HostFindClose(HANDLE search) { return FindClose(search); }

bool HostWarmDirectory(HostDirectory parent, const char* name, std::string* subdirectories) {
  int fd = openat(DirectoryFd(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char entries[16 * 1024];
  long got;
  // A file system that does not tell the kinds of entries leaves their
  // subdirectories unknown.
  bool kindsKnown = true;
  try {
    while ((got = getdents64(fd, entries, sizeof entries)) > 0) {
      for (long at = 0; at < got;) {
        const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* sub = entry->d_name;
        bool dots = sub[0] == '.' && (sub[1] == '\0' || (sub[1] == '.' && sub[2] == '\0'));
        if (entry->d_type == DT_UNKNOWN) kindsKnown = false;
        if (entry->d_type == DT_DIR && !dots) subdirectories->append(sub, std::strlen(sub) + 1);
      }
    }
  } catch (const std::bad_alloc&) {
    kindsKnown = false;
  }
  close(fd);
  return kindsKnown && got == 0;
}
