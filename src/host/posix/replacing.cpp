// Files on POSIX systems as the program writes them: a file replaced whole
// (written beside, flushed with its directory, renamed over), and the stamps
// that tell whether a file changed without reading it.
#include "host/host.h"
#include "host/posix/internal.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Beyond every errno.
constexpr HostError kNotRegular = 0x7fff0001;

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

struct Replacement {
  int fd;
  std::string temporary;
  std::string path;
  bool existed;       // the file being replaced, when there was one:
  dev_t device;       // its device
  ino_t inode;        // and inode
  dev_t newDevice;    // those of the new file
  ino_t newInode;
};

// The directory `path` is in, for its flush.
std::string DirectoryOf(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// The mode a new file gets: the old file's, or what the umask leaves.
mode_t ModeFor(const struct stat* old) {
  if (old != nullptr) return old->st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Makes a directory's entries durable: a rename is on the disk once its
// directory is flushed.
bool FlushDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool flushed = fsync(fd) == 0 || errno == EINVAL;  // some file systems flush no directory
  close(fd);
  return flushed;
}

}  // namespace

const HostError kHostNotARegularFile = kNotRegular;

bool HostStampFile(HostDirectory directory, const char* name, HostFileStamp* stamp) {
  struct stat status;
  if (fstatat(host_posix::DirectoryFd(directory), name, &status, 0) != 0) return false;
  if (!S_ISREG(status.st_mode)) return false;
  *stamp = {static_cast<uint64_t>(status.st_size), Nanoseconds(status.st_mtim),
            Nanoseconds(status.st_ctim), static_cast<uint64_t>(status.st_ino)};
  return true;
}

int64_t HostNowNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

HostReplacement HostBeginReplacing(const char* path, HostError* error) {
  struct stat old;
  bool exists = lstat(path, &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    *error = kNotRegular;
    return nullptr;
  }
  if (!exists && errno != ENOENT) {
    *error = static_cast<HostError>(errno);
    return nullptr;
  }
  Replacement* replacement = new (std::nothrow)
      Replacement{-1, std::string(path) + ".XXXXXX", path, exists, exists ? old.st_dev : 0,
                  exists ? old.st_ino : 0, 0, 0};
  if (replacement == nullptr) {
    *error = ENOMEM;
    return nullptr;
  }
  replacement->fd = mkstemp(&replacement->temporary[0]);
  if (replacement->fd < 0) {
    *error = static_cast<HostError>(errno);
    delete replacement;
    return nullptr;
  }
  fcntl(replacement->fd, F_SETFD, FD_CLOEXEC);
  fchmod(replacement->fd, ModeFor(exists ? &old : nullptr));
  struct stat created;
  if (fstat(replacement->fd, &created) == 0) {
    replacement->newDevice = created.st_dev;
    replacement->newInode = created.st_ino;
  }
  return replacement;
}

bool HostWriteReplacement(HostReplacement handle, const void* data, size_t size, HostError* error) {
  Replacement* replacement = static_cast<Replacement*>(handle);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(replacement->fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? static_cast<HostError>(errno) : ENOSPC;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool HostFinishReplacing(HostReplacement handle, HostError* error) {
  Replacement* replacement = static_cast<Replacement*>(handle);
  bool done = fsync(replacement->fd) == 0;
  if (!done) *error = static_cast<HostError>(errno);
  if (close(replacement->fd) != 0 && done) {
    done = false;
    *error = static_cast<HostError>(errno);
  }
  replacement->fd = -1;
  if (done && rename(replacement->temporary.c_str(), replacement->path.c_str()) != 0) {
    done = false;
    *error = static_cast<HostError>(errno);
  }
  if (!done) unlink(replacement->temporary.c_str());
  if (done && !FlushDirectory(DirectoryOf(replacement->path))) {
    // Renamed, but not yet known to be on the disk: said, and the new file stays.
    *error = static_cast<HostError>(errno);
    done = false;
  }
  delete replacement;
  return done;
}

void HostAbandonReplacing(HostReplacement handle) {
  Replacement* replacement = static_cast<Replacement*>(handle);
  if (replacement->fd >= 0) close(replacement->fd);
  unlink(replacement->temporary.c_str());
  delete replacement;
}

bool HostReplacementConcerns(HostReplacement handle, HostDirectory directory, const char* name) {
  const Replacement* replacement = static_cast<const Replacement*>(handle);
  struct stat status;
  if (fstatat(host_posix::DirectoryFd(directory), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  bool isNew = status.st_dev == replacement->newDevice && status.st_ino == replacement->newInode;
  bool isOld = replacement->existed && status.st_dev == replacement->device &&
               status.st_ino == replacement->inode;
  return isNew || isOld;
}
