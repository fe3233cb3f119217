// What the files of the POSIX host share: the record of an open file, a held
// directory, the check every open goes through, and why the last open of a
// thread failed. Only src/host/posix/ includes it.
#ifndef HASHTALLY_HOST_POSIX_INTERNAL_H
#define HASHTALLY_HOST_POSIX_INTERNAL_H

#include "host/held.h"
#include "host/host.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>

namespace host_posix {

// Why the last open of the calling thread failed: its errno, 0 when it
// succeeded; a failed read sets it too. Each thread has its own;
// HostOutOfResources and HostLastFileError read it.
extern thread_local int lastOpenError;

// A directory held open by its descriptor for the reads of the walk and the
// opens of the files in it; the last hold given back closes it. Holds are
// taken by the walk and may be given back by the threads that open the
// files. The descriptor is opened for reading where the directory allows
// it, so that a read takes the entries from it with no descriptor of its
// own; else it is an O_PATH one. Only the walk's thread reads entries, and
// so moves its offset.
struct HeldDirectory : HeldCount {
  HeldDirectory(int fd, bool readable) : fd(fd), readable(readable) {}
  int fd;
  bool readable;
  bool entriesRead = false;  // the offset is past the start: rewind before a read
};

// The descriptor files in `directory` are opened relative to: the held
// directory's, or for null the working directory.
inline int DirectoryFd(HostDirectory directory) {
  return directory != nullptr ? HeldRecord<HeldDirectory>(directory)->fd : AT_FDCWD;
}

// How every file is opened, by openat(2) or by the ring.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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
  bool pipe = false;  // standard input, found to be a pipe: read as it fills
};

// Tells whether one HostReadFiles waited (for the disk: reads from memory
// are copies that do not wait). Reads that wait make every later open ask
// the kernel for the start of its file at once (POSIX_FADV_WILLNEED), so that
// the disk has the data of all the files in flight to read, not only of
// those being read. Any thread.
void NoteReadRound(bool waited);
// True once reads were found to wait: there is nothing more to tell.
bool ReadsFoundWaiting();

// Where the data a round of reads asks for is, looked at before the round.
enum class DataPlace {
  kInMemory,  // every page of it is in the page cache
  kOnDisk,    // some of it must be read from the disk
  kUnknown,   // the system cannot tell: the round's waits must tell instead
};
// Looks at the first request of the round that still has data to read.
DataPlace PlaceOfData(const HostReadRequest* requests, size_t count);

// The handle of an open descriptor when it is a regular file; the
// descriptor of anything else is closed.
HostFile KeepIfRegular(int fd, bool fromRing = false);

// Opens `name` in the directory `directoryFd` as HostOpenFile opens it.
HostFile OpenAt(int directoryFd, const char* name);

// Puts the outcome of an open, `file` or its failure, into its request.
void Settle(HostOpenRequest& request, HostFile file);

// Frees the record of a file whose descriptor is closed.
void ForgetFile(OpenFile* file);

}  // namespace host_posix

#endif
