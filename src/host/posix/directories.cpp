// Directories on POSIX systems: held directories, the reading of their
// entries and kinds, and what a path leads to.
#include "host/host.h"
#include "host/host_posix.h"
#include "host/posix/internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using host_posix::DirectoryFd;
using host_posix::HeldDirectory;
using host_posix::lastOpenError;

const char kHostDirectorySuffix[] = "/*";
const char kHostSeparator = '/';
const bool kHostNamesIgnoreCase = false;

// ---------------------------------------------------------------------------
// Paths

HostKind HostKindOf(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return HostKind::kNothing;
  return S_ISDIR(info.st_mode) ? HostKind::kDirectory : HostKind::kFile;
}

bool HostWorkingDirectory(std::string* path) {
  char* directory = getcwd(nullptr, 0);
  if (directory == nullptr) return false;
  path->assign(directory);
  std::free(directory);
  return true;
}

size_t HostDirectoryPath(const char* path, char* buffer, size_t size) {
  // The kernel's own path of the directory, links resolved, as getcwd(3)
  // would give it once inside.
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return errno == ENAMETOOLONG ? size : 0;
  size_t length = std::strlen(resolved);
  if (length < size) std::memcpy(buffer, resolved, length + 1);
  std::free(resolved);
  return length;
}

bool HostPathsMatch(const char* a, const char* b, size_t length) {
  return std::memcmp(a, b, length) == 0;
}

bool HostFoldCase(const char*, std::string*) { return false; }

// ---------------------------------------------------------------------------
// Held directories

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

// ---------------------------------------------------------------------------
// Entries

namespace {

// What a symbolic link `name` in `directoryFd` leads to.
HostEntryKind LinkKind(int directoryFd, const char* name) {
  struct stat info;
  bool toDirectory = fstatat(directoryFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
  return toDirectory ? HostEntryKind::kLinkToDirectory : HostEntryKind::kOther;
}

// The kind of an entry looked at by itself; false when there is none.
bool LookAt(int directoryFd, const char* name, HostEntryKind* kind) {
  struct stat info;
  if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(info.st_mode)) {
    *kind = LinkKind(directoryFd, name);
  } else if (S_ISDIR(info.st_mode)) {
    *kind = HostEntryKind::kDirectory;
  } else {
    *kind = S_ISREG(info.st_mode) ? HostEntryKind::kFile : HostEntryKind::kOther;
  }
  return true;
}

// The kind of an entry as the directory tells it (d_type), without a look
// at the entry itself but for a link, or where the file system does not
// tell; an entry that cannot be looked at is one of the others.
HostEntryKind KindOf(int directoryFd, const char* name, unsigned char type) {
  HostEntryKind kind = HostEntryKind::kOther;
  switch (type) {
    case DT_REG: return HostEntryKind::kFile;
    case DT_DIR: return HostEntryKind::kDirectory;
    case DT_LNK: return LinkKind(directoryFd, name);
    case DT_UNKNOWN: return LookAt(directoryFd, name, &kind) ? kind : HostEntryKind::kOther;
    default: return HostEntryKind::kOther;
  }
}

// Goes through the entries of the directory open as `fd`, read with
// getdents64(2) into `buffer`, straight from the descriptor: no second
// descriptor for a DIR stream, which a low descriptor limit may not have.
// Calls `take(entry)` for each. False when the directory could not be read
// to its end (errno tells why).
template <typename Take>
bool ForEachEntry(int fd, char* buffer, size_t size, Take take) {
  while (true) {
    ssize_t got = getdents64(fd, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      take(*entry);
    }
  }
}

// A descriptor to read a directory's entries from, closed with it when it is
// the reader's own.
struct ReadDescriptor {
  int fd = -1;
  bool own = false;
  ~ReadDescriptor() {
    if (own) close(fd);
  }
};

// The descriptor to read `directory` itself from: its held one, rewound when
// it was read before, or, where it may not be read through it (an O_PATH
// one, or the working directory), one of its own. False when neither can be
// had. The read holds no hold of its own: the walk keeps the directory held.
bool DescriptorOf(HostDirectory directory, ReadDescriptor* descriptor) {
  HeldDirectory* held = directory != nullptr ? HeldRecord<HeldDirectory>(directory) : nullptr;
  if (held != nullptr && held->readable) {
    if (held->entriesRead && lseek(held->fd, 0, SEEK_SET) != 0) return false;
    held->entriesRead = true;
    descriptor->fd = held->fd;
    return true;
  }
  descriptor->fd = openat(DirectoryFd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  descriptor->own = descriptor->fd >= 0;
  return descriptor->own;
}

// The entries of the directory open as `fd` whose names match `pattern`, in
// the order of their names' bytes.
bool ReadMatches(int fd, const char* pattern, HostEntries* entries) {
  constexpr size_t kEntriesRead = 32 * 1024;
  std::unique_ptr<char[]> buffer(new char[kEntriesRead]);
  bool read = ForEachEntry(fd, buffer.get(), kEntriesRead, [&](const dirent64& entry) {
    size_t length = std::strlen(entry.d_name);
    if (length >= kHostPathLimit || !HostWildcardMatch(pattern, entry.d_name)) return;
    entries->Add(entry.d_name, length, KindOf(fd, entry.d_name, entry.d_type));
  });
  if (!read) {
    lastOpenError = errno;
    return false;
  }
  HostSortByName(entries);
  return !entries->entries.empty();
}

bool ReadSpec(HostDirectory directory, const char* spec, HostEntries* entries) {
  const char* slash = std::strrchr(spec, '/');
  const char* pattern = slash != nullptr ? slash + 1 : spec;
  if (*pattern == '\0' || std::strlen(pattern) >= kHostPathLimit) return false;
  // A name alone is looked up rather than found by reading the whole
  // directory, so that a long list of file arguments stays cheap.
  if (std::strpbrk(pattern, "*?") == nullptr) {
    HostEntryKind kind;
    if (!LookAt(DirectoryFd(directory), spec, &kind)) {
      lastOpenError = errno;
      return false;
    }
    entries->Add(pattern, std::strlen(pattern), kind);
    return true;
  }
  ReadDescriptor descriptor;
  if (slash == nullptr) {
    if (!DescriptorOf(directory, &descriptor)) {
      lastOpenError = errno;
      return false;
    }
  } else {
    std::string below(spec, static_cast<size_t>(slash - spec));
    if (below.empty()) below = "/";
    descriptor.fd = openat(DirectoryFd(directory), below.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    descriptor.own = descriptor.fd >= 0;
    if (!descriptor.own) {
      lastOpenError = errno;
      return false;
    }
  }
  return ReadMatches(descriptor.fd, pattern, entries);
}

}  // namespace

// A read that could not get the memory it needs fails as one short of file
// handles does, to be tried again once the files in flight gave theirs back.
bool HostReadDirectory(HostDirectory directory, const char* spec, HostEntries* entries) {
  entries->Clear();
  lastOpenError = 0;
  try {
    return ReadSpec(directory, spec, entries);
  } catch (const std::bad_alloc&) {
    lastOpenError = ENOMEM;
    return false;
  }
}

bool HostWarmDirectory(HostDirectory parent, const char* name, std::string* subdirectories) {
  int fd = openat(DirectoryFd(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buffer[16 * 1024];
  // A file system that does not tell the kinds of entries leaves their
  // subdirectories unknown.
  bool kindsKnown = true;
  bool read = false;
  try {
    read = ForEachEntry(fd, buffer, sizeof buffer, [&](const dirent64& entry) {
      const char* sub = entry.d_name;
      bool dots = sub[0] == '.' && (sub[1] == '\0' || (sub[1] == '.' && sub[2] == '\0'));
      if (entry.d_type == DT_UNKNOWN) kindsKnown = false;
      if (entry.d_type == DT_DIR && !dots) subdirectories->append(sub, std::strlen(sub) + 1);
    });
  } catch (const std::bad_alloc&) {
    kindsKnown = false;
  }
  close(fd);
  return kindsKnown && read;
}
