// The host calls on POSIX systems.
#include "host/host.h"
#include "host/host_posix.h"
#include "host/utf8_cut.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if HASHTALLY_HAVE_URING
#include <liburing.h>
#endif

extern char** environ;

const char kHostDirectorySuffix[] = "/*";
const char kHostSeparator = '/';
const size_t kHostLongestDirectory = PATH_MAX - 1;

// ---------------------------------------------------------------------------
// Why the last open of this thread failed

namespace {

thread_local int lastOpenError = 0;

int OpenRecordingError(const char* path, int flags) {
  int fd = open(path, flags);
  lastOpenError = fd < 0 ? errno : 0;
  return fd;
}

}  // namespace

bool HostOutOfResources() {
  return lastOpenError == EMFILE || lastOpenError == ENFILE || lastOpenError == ENOMEM;
}

// ---------------------------------------------------------------------------
// Wildcards

namespace {

// Greedy match with one backtrack point: on a mismatch the last "*" takes one
// more byte. Linear in practice, never worse than pattern length x name length.
bool MatchPlain(const char* pattern, size_t patternLength, const char* name) {
  size_t p = 0, n = 0;
  size_t starP = SIZE_MAX, starN = 0;
  while (name[n] != '\0') {
    // A "*" is a wildcard even where the name holds a "*" too.
    if (p < patternLength && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < patternLength && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != SIZE_MAX) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == '*') ++p;
  return p == patternLength;
}

bool HasWildcards(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

}  // namespace

bool HostWildcardMatch(const char* pattern, const char* name) {
  size_t length = std::strlen(pattern);
  if (MatchPlain(pattern, length, name)) return true;
  bool endsInDotStar = length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*';
  return endsInDotStar && MatchPlain(pattern, length - 2, name);
}

// ---------------------------------------------------------------------------
// Directories and paths

namespace {

// The working directory as the last GetCurrentDirectoryA read it or the last
// SetCurrentDirectoryA to a clean absolute path named it, so that resolving a
// relative path needs no system call. Like the process's current-directory
// string on Windows, it is the path as given, not re-read from the kernel.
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
// forgets it.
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

namespace {

// A directory held open for later opens of the files in it; the last hold
// given back closes it. Holds are taken by the walk and may be given back by
// the threads that open the files.
struct HeldDirectory {
  int fd;
  std::atomic<unsigned> holds;
};

// The working directory's, kept for the holds to come until it changes.
HeldDirectory* workingDirectoryHeld = nullptr;

void ReleaseHeld(HeldDirectory* directory) {
  if (directory->holds.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
  close(directory->fd);
  delete directory;
}

void ForgetWorkingDirectoryHeld() {
  if (workingDirectoryHeld == nullptr) return;
  ReleaseHeld(workingDirectoryHeld);
  workingDirectoryHeld = nullptr;
}

}  // namespace

HostDirectory HostHoldWorkingDirectory() {
  if (workingDirectoryHeld == nullptr) {
    int fd = OpenRecordingError(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    workingDirectoryHeld = new (std::nothrow) HeldDirectory{fd, 1};
    if (workingDirectoryHeld == nullptr) {
      close(fd);
      return nullptr;
    }
  }
  workingDirectoryHeld->holds.fetch_add(1, std::memory_order_relaxed);
  return workingDirectoryHeld;
}

void HostReleaseDirectory(HostDirectory directory) {
  if (directory != nullptr) ReleaseHeld(static_cast<HeldDirectory*>(directory));
}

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
  ForgetWorkingDirectoryHeld();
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
  if (search->directoryFd >= 0) close(search->directoryFd);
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
// are equal and stay as they are.
constexpr size_t kSortByComparison = 32;
constexpr size_t kRadixDepth = 16;

void SortByName(Entry* first, Entry* last, const char* base, size_t depth) {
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
  uint32_t start[257] = {};
  for (const Entry* entry = first; entry != last; ++entry) ++start[byteOf(*entry) + 1];
  for (unsigned b = 0; b < 256; ++b) start[b + 1] += start[b];
  uint32_t next[256];
  std::memcpy(next, start, sizeof next);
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
      SortByName(first + start[b], first + start[b + 1], base, depth + 1);
    }
  }
}

// Reads the entries of the open directory that match `pattern`, sorted by name.
bool CollectMatches(Search* search, const char* pattern) {
  int listFd = dup(search->directoryFd);
  if (listFd < 0) {
    lastOpenError = errno;
    return false;
  }
  DIR* directory = fdopendir(listFd);
  if (directory == nullptr) {
    lastOpenError = errno;
    close(listFd);
    return false;
  }
  errno = 0;
  while (dirent* entry = readdir(directory)) {
    size_t length = std::strlen(entry->d_name);
    if (length >= MAX_PATH || !HostWildcardMatch(pattern, entry->d_name)) continue;
    search->entries.push_back({static_cast<uint32_t>(search->names.size()), entry->d_type});
    search->names.insert(search->names.end(), entry->d_name, entry->d_name + length + 1);
  }
  bool readFailed = errno != 0;
  closedir(directory);
  if (readFailed) return false;

  Entry* entries = search->entries.data();
  SortByName(entries, entries + search->entries.size(), search->names.data(), 0);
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

// ---------------------------------------------------------------------------
// Files

namespace {

// Small reads are served from a read-ahead buffer filled by one system call
// per kReadAhead bytes, which costs less than a system call per 16 KiB block.
// Measured on a 1 GiB file: direct 16 KiB reads spend 2.4 times the system
// time; 64 KiB to 1 MiB buffers all come out within noise of each other. A
// request of kDirectRead bytes or more goes straight to the caller's memory.
constexpr size_t kReadAhead = 128 * 1024;
constexpr size_t kDirectRead = 64 * 1024;

// One open file. Handles are independent of each other: several threads may
// each read their own at once.
struct OpenFile {
  int fd = -1;
  uint64_t size = 0;
  size_t start = 0;  // unread bytes of `ahead` are [start, end)
  size_t end = 0;
  bool atEnd = false;  // a read has delivered no bytes
  unsigned char* ahead = nullptr;  // taken on the first small read
  uint64_t offset = 0;  // where the next read of HostReadFiles starts
  bool probed = false;  // HostReadFiles has looked for the end at `size`
  bool fromRing = false;  // opened by the ring
};

// The read-ahead buffer of the last closed file, kept for the next one, so
// that a run of small files costs no allocation per file.
std::atomic<unsigned char*> spareAhead{nullptr};

// Null when no memory is to be had: the read then goes straight to the caller.
unsigned char* TakeAheadBuffer() {
  unsigned char* buffer = spareAhead.exchange(nullptr);
  return buffer != nullptr ? buffer : new (std::nothrow) unsigned char[kReadAhead];
}

void ReturnAheadBuffer(unsigned char* buffer) {
  if (buffer != nullptr) delete[] spareAhead.exchange(buffer);
}

// One read(2), retried when a signal interrupts it.
ssize_t ReadOnce(int fd, void* buffer, size_t count) {
  ssize_t n;
  do {
    n = read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// ThreadSanitizer follows descriptors by number, and cannot see the ring
// open or close one: it would take the next file to get a number for a race
// with the last. Under it, the descriptors the ring opened are looked at and
// closed out of its sight, as the ring opens them; the others as usual, so
// that it sees them end.
#if defined(__SANITIZE_THREAD__)
int StatFile(int fd, struct stat* info, bool fromRing) {
  if (!fromRing) return fstat(fd, info);
  return static_cast<int>(syscall(SYS_newfstatat, fd, "", info, AT_EMPTY_PATH));
}
int CloseFile(int fd, bool fromRing) {
  return fromRing ? static_cast<int>(syscall(SYS_close, fd)) : close(fd);
}
#else
int StatFile(int fd, struct stat* info, bool) { return fstat(fd, info); }
int CloseFile(int fd, bool) { return close(fd); }
#endif

// The handle of an open descriptor when it is a regular file; the
// descriptor of anything else is closed.
HANDLE KeepIfRegular(int fd, bool fromRing = false) {
  struct stat info;
  if (StatFile(fd, &info, fromRing) != 0 || !S_ISREG(info.st_mode)) {
    CloseFile(fd, fromRing);
    return INVALID_HANDLE_VALUE;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size > kReadAhead) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  OpenFile* file = new (std::nothrow) OpenFile;
  if (file == nullptr) {
    CloseFile(fd, fromRing);
    lastOpenError = ENOMEM;
    return INVALID_HANDLE_VALUE;
  }
  file->fd = fd;
  file->size = size;
  file->fromRing = fromRing;
  return file;
}

HANDLE OpenAt(int directoryFd, const char* name) {
  // O_NONBLOCK so that opening a FIFO or device cannot wait.
  int fd = openat(directoryFd, name, kOpenFlags);
  lastOpenError = fd < 0 ? errno : 0;
  return fd < 0 ? INVALID_HANDLE_VALUE : KeepIfRegular(fd);
}

// Puts the outcome of an open, `file` or its failure, into its request.
void Settle(HostOpenRequest& request, HANDLE file) {
  request.file = file;
  request.outOfResources = file == INVALID_HANDLE_VALUE && HostOutOfResources();
  request.size = file != INVALID_HANDLE_VALUE ? static_cast<const OpenFile*>(file)->size : 0;
}

}  // namespace

HANDLE CreateFileA(const char* name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  return OpenAt(AT_FDCWD, name);
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
  const OpenFile* file = static_cast<const OpenFile*>(handle);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(file->size >> 32);
  return static_cast<DWORD>(file->size);
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* got, void*) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t delivered = 0;
  bool direct = toRead >= kDirectRead;
  if (!direct && file->ahead == nullptr) {
    file->ahead = TakeAheadBuffer();
    direct = file->ahead == nullptr;
  }
  *got = 0;
  while (delivered < toRead) {
    if (file->start < file->end) {
      size_t take = std::min<size_t>(toRead - delivered, file->end - file->start);
      std::memcpy(out + delivered, file->ahead + file->start, take);
      file->start += take;
      delivered += take;
      continue;
    }
    if (file->atEnd) break;
    size_t wanted = toRead - delivered;
    ssize_t n = direct ? ReadOnce(file->fd, out + delivered, wanted)
                       : ReadOnce(file->fd, file->ahead, kReadAhead);
    if (n < 0) return 0;
    if (n == 0) {
      file->atEnd = true;
    } else if (direct) {
      delivered += static_cast<size_t>(n);
    } else {
      file->start = 0;
      file->end = static_cast<size_t>(n);
    }
  }
  *got = static_cast<DWORD>(delivered);
  return 1;
}

namespace {

void ForgetFile(OpenFile* file) {
  ReturnAheadBuffer(file->ahead);
  delete file;
}

}  // namespace

BOOL CloseHandle(HANDLE handle) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return 0;
  int result = CloseFile(file->fd, file->fromRing);
  ForgetFile(file);
  return result == 0;
}

// ---------------------------------------------------------------------------
// Reading many files at once

namespace {

enum class FileIo { kRead, kUring };
FileIo chosenIo = FileIo::kUring;

void ReadOneByOne(HostReadRequest* requests, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    HostReadRequest& request = requests[i];
    request.ok = ReadFile(request.file, request.buffer, request.toRead, &request.got, nullptr);
  }
}

void CloseOneByOne(HANDLE* files, size_t count) {
  for (size_t i = 0; i < count; ++i) CloseHandle(files[i]);
}

#if HASHTALLY_HAVE_URING

// One pread(2) at `offset`, retried when a signal interrupts it; -errno on failure.
ssize_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
  ssize_t n;
  do {
    n = pread(fd, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : n;
}

// Requests taken into one round of submissions: each may need a read of its
// data and one more that looks for the end of its file.
constexpr size_t kRequestsPerRound = 64;
constexpr unsigned kRingEntries = 2 * kRequestsPerRound;

// The calling thread's ring, set up on its first use and torn down when the
// thread ends. Null where the system refuses one (an old kernel, a seccomp
// filter, kernel.io_uring_disabled, no descriptor or memory left): that
// thread then reads one file at a time. The ring is kept under a thread key,
// not in a thread_local object with a destructor: registering such a
// destructor takes memory, and the C library ends the process when there is
// none.
pthread_key_t ringKey;
pthread_once_t ringKeyOnce = PTHREAD_ONCE_INIT;
bool ringKeyMade = false;
thread_local bool ringTried = false;
thread_local io_uring* threadRing = nullptr;

void EndRing(void* ring) {
  io_uring_queue_exit(static_cast<io_uring*>(ring));
  delete static_cast<io_uring*>(ring);
}

// A ring takes a descriptor for as long as its thread lives: rings take no
// more than the descriptors the process has free at its first ring beyond
// kHandlesBesideARing, so that the walk and the files keep what they need
// near a low limit. The count is made once, by the first thread to read
// (the one that submits the files), before any other has a ring.
constexpr size_t kHandlesBesideARing = 64;
std::atomic<long> ringsLeft{0};

void MakeRingKey() {
  ringKeyMade = pthread_key_create(&ringKey, EndRing) == 0;
  size_t free = HostFreeFileHandles();
  size_t spare = free > kHandlesBesideARing ? free - kHandlesBesideARing : 0;
  ringsLeft = static_cast<long>(std::min<size_t>(spare, 4096));
}

io_uring* SetUpRing() {
  pthread_once(&ringKeyOnce, MakeRingKey);
  if (!ringKeyMade || ringsLeft.fetch_sub(1) <= 0) return nullptr;
  io_uring* ring = new (std::nothrow) io_uring;
  if (ring == nullptr) return nullptr;
  if (io_uring_queue_init(kRingEntries, ring, 0) != 0) {
    delete ring;
    return nullptr;
  }
  if (pthread_setspecific(ringKey, ring) != 0) {
    EndRing(ring);
    return nullptr;
  }
  return ring;
}

io_uring* RingForThisThread() {
  if (chosenIo != FileIo::kUring) return nullptr;
  if (!ringTried) {
    ringTried = true;
    threadRing = SetUpRing();
  }
  return threadRing;
}

// Submits what is queued and takes back `expected` completions, each result
// stored through the pointer in its user data. False when the ring failed:
// the results not taken back are then unknown.
bool SubmitAndCollect(io_uring* ring, unsigned expected) {
  unsigned collected = 0;
  int submitted;
  do {
    submitted = io_uring_submit_and_wait(ring, expected);
  } while (submitted == -EINTR || submitted == -EAGAIN || submitted == -EBUSY);
  if (submitted < 0) return false;
  io_uring_cqe* completions[kRingEntries];
  while (collected < expected) {
    unsigned count = io_uring_peek_batch_cqe(ring, completions, kRingEntries);
    if (count == 0) {
      int waited = io_uring_submit_and_wait(ring, 1);
      if (waited < 0 && waited != -EINTR) return false;
      continue;
    }
    for (unsigned i = 0; i < count; ++i) {
      *static_cast<int32_t*>(io_uring_cqe_get_data(completions[i])) = completions[i]->res;
    }
    io_uring_cq_advance(ring, count);
    collected += count;
  }
  return true;
}

// Where one request stands between rounds.
struct ReadProgress {
  uint32_t delivered = 0;
  bool done = false;
  int32_t dataResult = 0;
  int32_t endResult = 0;
  bool endAsked = false;
  uint64_t start = 0;  // the file offset of this round's data read
};

// Queues this round's reads of one request: the rest of its data and, when
// the file's size at its open falls inside that, a read at that size. That
// second read finds the end of the file in the same submission, where a
// short read alone proves nothing (FUSE and network file systems deliver
// short reads midway).
void QueueRound(io_uring* ring, HostReadRequest& request, ReadProgress& progress) {
  OpenFile* file = static_cast<OpenFile*>(request.file);
  unsigned char* buffer = static_cast<unsigned char*>(request.buffer);
  uint32_t wanted = request.toRead - progress.delivered;
  progress.start = file->offset + progress.delivered;
  io_uring_sqe* data = io_uring_get_sqe(ring);
  io_uring_prep_read(data, file->fd, buffer + progress.delivered, wanted, progress.start);
  io_uring_sqe_set_data(data, &progress.dataResult);
  uint64_t end = file->size;
  progress.endAsked = !file->probed && end > progress.start && end < progress.start + wanted;
  if (!progress.endAsked) return;
  file->probed = true;
  io_uring_sqe* probe = io_uring_get_sqe(ring);
  io_uring_prep_read(probe, file->fd, buffer + (end - file->offset),
                     static_cast<unsigned>(progress.start + wanted - end), end);
  io_uring_sqe_set_data(probe, &progress.endResult);
}

// Takes in one round's results. A read the kernel would not wait for, or
// that a signal interrupted, is made here instead, waiting.
void TakeRound(HostReadRequest& request, ReadProgress& progress) {
  OpenFile* file = static_cast<OpenFile*>(request.file);
  unsigned char* buffer = static_cast<unsigned char*>(request.buffer);
  uint32_t wanted = request.toRead - progress.delivered;
  int32_t got = progress.dataResult;
  if (got == -EAGAIN || got == -EINTR) {
    got = static_cast<int32_t>(ReadAt(file->fd, buffer + progress.delivered, wanted, progress.start));
    progress.endAsked = false;
  }
  if (got < 0) {
    request.ok = 0;
    progress.done = true;
    return;
  }
  if (got == 0) {
    file->atEnd = true;
    progress.done = true;
    return;
  }
  progress.delivered += static_cast<uint32_t>(got);
  // The end read counts only when the data read stopped exactly where it began.
  if (progress.endAsked && progress.start + static_cast<uint32_t>(got) == file->size) {
    if (progress.endResult == 0) {
      file->atEnd = true;
      progress.done = true;
      return;
    }
    if (progress.endResult > 0) progress.delivered += static_cast<uint32_t>(progress.endResult);
  }
  progress.done = progress.delivered == request.toRead;
}

// Reads up to kRequestsPerRound requests in rounds of one submission each,
// until every one is complete, at its end or failed.
void ReadOnRing(io_uring* ring, HostReadRequest* requests, size_t count) {
  ReadProgress progress[kRequestsPerRound];
  for (size_t i = 0; i < count; ++i) {
    requests[i].ok = 1;
    requests[i].got = 0;
    OpenFile* file = static_cast<OpenFile*>(requests[i].file);
    progress[i].done = file->atEnd || requests[i].toRead == 0;
  }
  while (true) {
    unsigned queued = 0;
    for (size_t i = 0; i < count; ++i) {
      if (progress[i].done) continue;
      QueueRound(ring, requests[i], progress[i]);
      queued += progress[i].endAsked ? 2 : 1;
    }
    if (queued == 0) break;
    if (!SubmitAndCollect(ring, queued)) std::abort();  // buffers may still be written
    for (size_t i = 0; i < count; ++i) {
      if (!progress[i].done) TakeRound(requests[i], progress[i]);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    OpenFile* file = static_cast<OpenFile*>(requests[i].file);
    requests[i].got = progress[i].delivered;
    file->offset += progress[i].delivered;
  }
}

// Opens up to kRequestsPerRound files in one submission; each is then
// looked at with fstat(2), which io_uring would hand to a worker thread of
// its own at a far higher cost.
void OpenOnRing(io_uring* ring, HostOpenRequest* requests, size_t count) {
  int32_t opened[kRequestsPerRound];
  for (size_t i = 0; i < count; ++i) {
    io_uring_sqe* open = io_uring_get_sqe(ring);
    int directoryFd = static_cast<HeldDirectory*>(requests[i].directory)->fd;
    io_uring_prep_openat(open, directoryFd, requests[i].name, kOpenFlags, 0);
    io_uring_sqe_set_data(open, &opened[i]);
  }
  if (!SubmitAndCollect(ring, static_cast<unsigned>(count))) std::abort();
  for (size_t i = 0; i < count; ++i) {
    lastOpenError = opened[i] < 0 ? -opened[i] : 0;
    Settle(requests[i], opened[i] < 0 ? INVALID_HANDLE_VALUE : KeepIfRegular(opened[i], true));
  }
}

void CloseOnRing(io_uring* ring, HANDLE* files, size_t count) {
  int32_t results[kRingEntries];
  for (size_t i = 0; i < count; ++i) {
    io_uring_sqe* close = io_uring_get_sqe(ring);
    io_uring_prep_close(close, static_cast<OpenFile*>(files[i])->fd);
    io_uring_sqe_set_data(close, &results[i]);
  }
  if (!SubmitAndCollect(ring, static_cast<unsigned>(count))) std::abort();
  for (size_t i = 0; i < count; ++i) ForgetFile(static_cast<OpenFile*>(files[i]));
}

#endif  // HASHTALLY_HAVE_URING

}  // namespace

void HostChooseFileIo(const char* name) {
  chosenIo = name != nullptr && std::strcmp(name, "read") == 0 ? FileIo::kRead : FileIo::kUring;
}

size_t HostHandlesPerReadingThread() {
#if HASHTALLY_HAVE_URING
  return chosenIo == FileIo::kUring ? 1 : 0;
#else
  return 0;
#endif
}

size_t HostOpenBatch() {
#if HASHTALLY_HAVE_URING
  if (RingForThisThread() != nullptr) return 32;
#endif
  return 1;
}

void HostOpenFiles(HostOpenRequest* requests, size_t count) {
#if HASHTALLY_HAVE_URING
  if (io_uring* ring = RingForThisThread()) {
    for (size_t done = 0; done < count; done += kRequestsPerRound) {
      OpenOnRing(ring, requests + done, std::min(count - done, kRequestsPerRound));
    }
    return;
  }
#endif
  for (size_t i = 0; i < count; ++i) {
    HostOpenRequest& request = requests[i];
    Settle(request, OpenAt(static_cast<HeldDirectory*>(request.directory)->fd, request.name));
  }
}

void HostReadFiles(HostReadRequest* requests, size_t count) {
#if HASHTALLY_HAVE_URING
  if (io_uring* ring = RingForThisThread()) {
    for (size_t done = 0; done < count; done += kRequestsPerRound) {
      ReadOnRing(ring, requests + done, std::min(count - done, kRequestsPerRound));
    }
    return;
  }
#endif
  ReadOneByOne(requests, count);
}

void HostCloseFiles(HANDLE* files, size_t count) {
#if HASHTALLY_HAVE_URING
  if (io_uring* ring = RingForThisThread()) {
    for (size_t done = 0; done < count; done += kRingEntries) {
      CloseOnRing(ring, files + done, std::min<size_t>(count - done, kRingEntries));
    }
    return;
  }
#endif
  CloseOneByOne(files, count);
}

// ---------------------------------------------------------------------------
// Clock, environment, console

DWORD timeGetTime() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}

bool HostEnvironmentHas(const char* name) {
  size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=') return true;
  }
  return false;
}

bool HostOutputIsConsole() { return isatty(STDOUT_FILENO) != 0; }

bool HostInputIsConsole() { return isatty(STDIN_FILENO) != 0; }

size_t HostCharacterCut(const char* name, size_t limit) { return Utf8CharacterCut(name, limit); }

unsigned HostProcessorCount() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// ---------------------------------------------------------------------------
// Descriptors and threads

namespace {

// Descriptors open now with numbers below `limit`, the only ones a new open
// can take: counted in /proc/self/fd where there is one, else by asking for
// each number.
size_t OpenDescriptors(rlim_t limit) {
  if (DIR* fds = opendir("/proc/self/fd")) {
    size_t count = 0;
    int reading = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      long fd = std::strtol(entry->d_name, nullptr, 10);
      if (fd != reading && static_cast<rlim_t>(fd) < limit) ++count;
    }
    closedir(fds);
    return count;
  }
  size_t count = 0;
  for (rlim_t fd = 0; fd < limit && fd < 65536; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

struct ThreadStart {
  pthread_t thread;
  void (*body)(void*);
  void* argument;
};

void* RunThread(void* raw) {
  ThreadStart* start = static_cast<ThreadStart*>(raw);
  start->body(start->argument);
  return nullptr;
}

}  // namespace

size_t HostFreeFileHandles() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  size_t open = OpenDescriptors(limit.rlim_cur);
  return limit.rlim_cur > open ? static_cast<size_t>(limit.rlim_cur - open) : 0;
}

namespace {

// Threads allocate from the one heap of the process: glibc would give each a
// heap of its own, which takes 64 MiB of address space up front, more than a
// limit on it may leave, and then fails every allocation of that thread.
void ShareOneHeap() {
#if defined(__GLIBC__)
  static const bool shared = mallopt(M_ARENA_MAX, 1) != 0;
  (void)shared;
#endif
}

}  // namespace

HostThread HostStartThread(void (*body)(void*), void* argument, size_t stackSize) {
  ShareOneHeap();
  ThreadStart* start = new (std::nothrow) ThreadStart{{}, body, argument};
  if (start == nullptr) return nullptr;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete start;
    return nullptr;
  }
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
  size = (size + page - 1) / page * page;
  pthread_attr_setstacksize(&attributes, size);
  int failed = pthread_create(&start->thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete start;
    return nullptr;
  }
  return start;
}

void HostJoinThread(HostThread thread) {
  ThreadStart* start = static_cast<ThreadStart*>(thread);
  pthread_join(start->thread, nullptr);
  delete start;
}
