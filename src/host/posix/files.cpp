// Files on POSIX systems: opening one, its size, its reads and its close,
// and why the last open of a thread failed.
#include "host/host.h"
#include "host/posix/internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using host_posix::ForgetFile;
using host_posix::KeepIfRegular;
using host_posix::lastOpenError;
using host_posix::OpenAt;
using host_posix::OpenFile;

// ---------------------------------------------------------------------------
// Why the last open of this thread failed

namespace host_posix {

thread_local int lastOpenError = 0;

}  // namespace host_posix

bool HostOutOfResources() {
  return lastOpenError == EMFILE || lastOpenError == ENFILE || lastOpenError == ENOMEM;
}

HostError HostLastFileError() { return static_cast<HostError>(lastOpenError); }

const HostError kHostNameTooLong = ENAMETOOLONG;

std::string HostErrorText(HostError code) { return std::strerror(static_cast<int>(code)); }

bool HostErrorIsNoFile(HostError code) { return code == ENOENT; }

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

// The read-ahead buffer of the last closed file, kept for the next one, so
// that a run of small files costs no allocation per file. Shared by every
// thread that reads: taken and given back by atomic exchange.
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

}  // namespace

namespace host_posix {

namespace {

// Whether reads have been found to wait for the disk; set once, never cleared.
std::atomic<bool> dataOnDisk{false};
// Rounds looked at, and those of them that waited. A warm cache has a round
// wait now and then (a page being read by another thread, a close the ring
// handed to the kernel's worker); a cold one has most of them wait.
std::atomic<unsigned> roundsLooked{0};
std::atomic<unsigned> roundsThatWaited{0};
constexpr unsigned kWaitsToTell = 4;
constexpr unsigned kRoundsPerWait = 8;
// How much of a file is asked for at its open; what follows comes as the
// kernel reads ahead of the reads.
constexpr uint64_t kAskedAtOpen = 1 << 20;

}  // namespace

bool ReadsFoundWaiting() { return dataOnDisk.load(std::memory_order_relaxed); }

void NoteReadRound(bool waited) {
  unsigned looked = roundsLooked.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!waited) return;
  unsigned waits = roundsThatWaited.fetch_add(1, std::memory_order_relaxed) + 1;
  if (waits >= kWaitsToTell && waits * kRoundsPerWait >= looked) {
    dataOnDisk.store(true, std::memory_order_relaxed);
  }
}

namespace {

// cachestat(2), from Linux 6.5, with the same number on every architecture;
// headers older than the system may lack it.
#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif

struct CachestatRange {
  uint64_t offset;
  uint64_t length;
};
struct Cachestat {
  uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};

std::atomic<bool> cachestatMissing{false};

}  // namespace

DataPlace PlaceOfData(const HostReadRequest* requests, size_t count) {
  if (cachestatMissing.load(std::memory_order_relaxed)) return DataPlace::kUnknown;
  for (size_t i = 0; i < count; ++i) {
    const OpenFile* file = static_cast<const OpenFile*>(requests[i].file);
    if (file->pipe || file->offset >= file->size) continue;
    uint64_t length = std::min<uint64_t>(requests[i].toRead, file->size - file->offset);
    CachestatRange range{file->offset, length};
    Cachestat found{};
    if (syscall(__NR_cachestat, file->fd, &range, &found, 0) != 0) {
      bool missing = errno == ENOSYS || errno == EPERM;
      if (missing) cachestatMissing.store(true, std::memory_order_relaxed);
      return DataPlace::kUnknown;
    }
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t firstPage = range.offset / page;
    uint64_t pages = (range.offset + range.length + page - 1) / page - firstPage;
    return found.cached >= pages ? DataPlace::kInMemory : DataPlace::kOnDisk;
  }
  return DataPlace::kInMemory;
}

// Only regular files are read: a directory fails as reading it would, and a
// FIFO or device, whose read could wait or never end, is refused.
HostFile KeepIfRegular(int fd, bool fromRing) {
  struct stat info;
  bool looked = StatFile(fd, &info, fromRing) == 0;
  if (!looked || !S_ISREG(info.st_mode)) {
    lastOpenError = !looked ? errno : S_ISDIR(info.st_mode) ? EISDIR : EPERM;
    CloseFile(fd, fromRing);
    return kNoFile;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size > kReadAhead) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (dataOnDisk.load(std::memory_order_relaxed)) {
    posix_fadvise(fd, 0, static_cast<off_t>(std::min(size, kAskedAtOpen)), POSIX_FADV_WILLNEED);
  }
  OpenFile* file = new (std::nothrow) OpenFile;
  if (file == nullptr) {
    CloseFile(fd, fromRing);
    lastOpenError = ENOMEM;
    return kNoFile;
  }
  file->fd = fd;
  file->size = size;
  file->fromRing = fromRing;
  return file;
}

HostFile OpenAt(int directoryFd, const char* name) {
  // O_NONBLOCK so that opening a FIFO or device cannot wait.
  int fd = openat(directoryFd, name, kOpenFlags);
  lastOpenError = fd < 0 ? errno : 0;
  return fd < 0 ? kNoFile : KeepIfRegular(fd);
}

void Settle(HostOpenRequest& request, HostFile file) {
  request.file = file;
  request.outOfResources = file == kNoFile && HostOutOfResources();
  request.size = file != kNoFile ? static_cast<const OpenFile*>(file)->size : 0;
  request.error = file == kNoFile ? static_cast<HostError>(lastOpenError) : 0;
}

}  // namespace host_posix

HostFile HostOpenFile(HostDirectory directory, const char* name) {
  return OpenAt(host_posix::DirectoryFd(directory), name);
}

bool HostOpensAskForData() { return host_posix::ReadsFoundWaiting(); }

HostFile HostStandardInput() {
  // Read as often as it is named: each time from where the last left off.
  static OpenFile input;
  input.fd = STDIN_FILENO;
  input.atEnd = false;
  struct stat status;
  input.pipe = fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
#ifdef F_SETPIPE_SZ
  if (input.pipe) fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
  return &input;
}

// A list is read a chunk at a time; from a pipe, a chunk is what its writer
// has written so far, so that the lines in it are checked while the writer
// goes on, and the pipe is widened to let the writer run ahead.
bool HostReadStream(HostFile file, void* buffer, uint32_t toRead, uint32_t* got) {
  OpenFile* stream = static_cast<OpenFile*>(file);
  if (!stream->pipe) return HostReadFile(file, buffer, toRead, got);
  *got = 0;
  if (stream->atEnd) return true;
  ssize_t n = ReadOnce(stream->fd, buffer, toRead);
  if (n < 0) {
    lastOpenError = errno;
    return false;
  }
  stream->atEnd = n == 0;
  *got = static_cast<uint32_t>(n);
  return true;
}

uint64_t HostFileSize(HostFile handle) { return static_cast<const OpenFile*>(handle)->size; }

bool HostReadFile(HostFile handle, void* buffer, uint32_t toRead, uint32_t* got) {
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
    if (n < 0) {
      lastOpenError = errno;
      return false;
    }
    if (n == 0) {
      file->atEnd = true;
    } else if (direct) {
      delivered += static_cast<size_t>(n);
    } else {
      file->start = 0;
      file->end = static_cast<size_t>(n);
    }
  }
  *got = static_cast<uint32_t>(delivered);
  return true;
}

namespace host_posix {

void ForgetFile(OpenFile* file) {
  ReturnAheadBuffer(file->ahead);
  delete file;
}

}  // namespace host_posix

void HostCloseFile(HostFile handle) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  if (file == nullptr || file == kNoFile) return;
  CloseFile(file->fd, file->fromRing);
  ForgetFile(file);
}
