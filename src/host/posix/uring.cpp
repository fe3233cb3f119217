// Reading and opening many files at once on POSIX systems: through an
// io_uring ring of each reading thread where liburing and the system allow,
// else one file at a time.
#include "host/host.h"
#include "host/one_at_a_time.h"
#include "host/posix/internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#if HASHTALLY_HAVE_URING
#include <liburing.h>
#endif

using host_posix::ForgetFile;
using host_posix::DirectoryFd;
using host_posix::KeepIfRegular;
using host_posix::kOpenFlags;
using host_posix::lastOpenError;
using host_posix::OpenAt;
using host_posix::OpenFile;
using host_posix::Settle;

namespace {

enum class FileIo { kRead, kUring };
// Set once by HostChooseFileIo before any other thread starts; only read after.
FileIo chosenIo = FileIo::kUring;


void OpenEachFile(HostOpenRequest* requests, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Settle(requests[i], OpenAt(DirectoryFd(requests[i].directory), requests[i].name));
  }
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
// none. The key is made once for every thread, under ringKeyOnce.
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

// A ring whose submission or wait failed is given up for the rest of the
// thread, which then makes its calls one by one. The ring itself stays
// until the thread ends, so that requests of it still under way complete
// into memory that is still there.
thread_local bool ringGivenUp = false;
void GiveUpRing() {
  threadRing = nullptr;
  ringGivenUp = true;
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
    request.error = static_cast<HostError>(-got);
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

// Reads the rest of a request one call at a time, from where it stands:
// what a thread whose ring failed does, at the offsets the ring kept.
void FinishAt(HostReadRequest& request, ReadProgress& progress) {
  OpenFile* file = static_cast<OpenFile*>(request.file);
  unsigned char* buffer = static_cast<unsigned char*>(request.buffer);
  while (progress.delivered < request.toRead) {
    ssize_t got = ReadAt(file->fd, buffer + progress.delivered, request.toRead - progress.delivered,
                         file->offset + progress.delivered);
    if (got < 0) {
      request.ok = false;
      request.error = static_cast<HostError>(-got);
      break;
    }
    if (got == 0) {
      file->atEnd = true;
      break;
    }
    progress.delivered += static_cast<uint32_t>(got);
  }
  progress.done = true;
}

// Moves each file on by what its request delivered.
void EndReads(HostReadRequest* requests, const ReadProgress* progress, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    OpenFile* file = static_cast<OpenFile*>(requests[i].file);
    requests[i].got = progress[i].delivered;
    file->offset += progress[i].delivered;
  }
}

// Reads one call at a time at the offsets the ring keeps, for a thread
// whose ring failed: its files may have been read through the ring before.
void ReadEachAt(HostReadRequest* requests, size_t count) {
  for (size_t done = 0; done < count; done += kRequestsPerRound) {
    size_t round = std::min(count - done, kRequestsPerRound);
    ReadProgress progress[kRequestsPerRound];
    for (size_t i = 0; i < round; ++i) {
      HostReadRequest& request = requests[done + i];
      request.ok = true;
      request.got = 0;
      if (!static_cast<OpenFile*>(request.file)->atEnd) FinishAt(request, progress[i]);
    }
    EndReads(requests + done, progress, round);
  }
}

// Reads up to kRequestsPerRound requests in rounds of one submission each,
// until every one is complete, at its end or failed. Where the ring fails,
// the rest is read one call at a time.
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
    if (!SubmitAndCollect(ring, queued)) {
      // The round's results are lost: its reads are made again into the
      // same places, and a late completion of the ring's could only write
      // the same bytes of the same file there.
      GiveUpRing();
      for (size_t i = 0; i < count; ++i) {
        if (!progress[i].done) FinishAt(requests[i], progress[i]);
      }
      break;
    }
    for (size_t i = 0; i < count; ++i) {
      if (!progress[i].done) TakeRound(requests[i], progress[i]);
    }
  }
  EndReads(requests, progress, count);
}

// Opens up to kRequestsPerRound files in one submission; each is then
// looked at with fstat(2), which io_uring would hand to a worker thread of
// its own at a far higher cost.
void OpenOnRing(io_uring* ring, HostOpenRequest* requests, size_t count) {
  int32_t opened[kRequestsPerRound];
  for (size_t i = 0; i < count; ++i) {
    io_uring_sqe* open = io_uring_get_sqe(ring);
    int directoryFd = DirectoryFd(requests[i].directory);
    io_uring_prep_openat(open, directoryFd, requests[i].name, kOpenFlags, 0);
    io_uring_sqe_set_data(open, &opened[i]);
  }
  if (!SubmitAndCollect(ring, static_cast<unsigned>(count))) {
    // Which files the ring opened is unknown: they are opened again one by
    // one, and a descriptor the ring did open stays unused.
    GiveUpRing();
    return OpenEachFile(requests, count);
  }
  for (size_t i = 0; i < count; ++i) {
    lastOpenError = opened[i] < 0 ? -opened[i] : 0;
    Settle(requests[i], opened[i] < 0 ? kNoFile : KeepIfRegular(opened[i], true));
  }
}

void CloseOnRing(io_uring* ring, HostFile* files, size_t count) {
  int32_t results[kRingEntries];
  for (size_t i = 0; i < count; ++i) {
    io_uring_sqe* close = io_uring_get_sqe(ring);
    io_uring_prep_close(close, static_cast<OpenFile*>(files[i])->fd);
    io_uring_sqe_set_data(close, &results[i]);
  }
  // Where the ring fails, which descriptors it closed is unknown: none is
  // closed again, since its number may already name a file another thread
  // opened since; one left open is only unused until the process ends.
  if (!SubmitAndCollect(ring, static_cast<unsigned>(count))) GiveUpRing();
  for (size_t i = 0; i < count; ++i) ForgetFile(static_cast<OpenFile*>(files[i]));
}

// Makes `count` requests on this thread's ring, `most` to a submission, and
// those after a failure of the ring with `withoutRing`; false where the
// thread has no ring.
template <typename Request>
bool OnRingInRounds(Request* requests, size_t count, size_t most,
                    void (*onRing)(io_uring*, Request*, size_t),
                    void (*withoutRing)(Request*, size_t)) {
  if (RingForThisThread() == nullptr) return false;
  for (size_t done = 0; done < count; done += most) {
    io_uring* ring = RingForThisThread();
    size_t round = std::min(count - done, most);
    if (ring != nullptr) {
      onRing(ring, requests + done, round);
    } else {
      withoutRing(requests + done, round);
    }
  }
  return true;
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
  if (OnRingInRounds(requests, count, kRequestsPerRound, OpenOnRing, OpenEachFile)) return;
#endif
  OpenEachFile(requests, count);
}

namespace {

void ReadTogether(HostReadRequest* requests, size_t count) {
#if HASHTALLY_HAVE_URING
  if (ringGivenUp) return ReadEachAt(requests, count);
  if (OnRingInRounds(requests, count, kRequestsPerRound, ReadOnRing, ReadEachAt)) return;
#endif
  ReadEachFile(requests, count);
}

}  // namespace

void HostReadFiles(HostReadRequest* requests, size_t count) {
  // Each of a thread's first rounds is looked at, then one in 16: where the
  // system tells whether its data is in memory, by that; else by whether
  // the round waited. A warm round may wait too, for a page another thread
  // is reading or a read the ring handed to the kernel's worker.
  thread_local unsigned rounds = 0;
  bool looked = !host_posix::ReadsFoundWaiting() && (rounds < 64 || rounds % 16 == 0);
  ++rounds;
  if (!looked) return ReadTogether(requests, count);
  host_posix::DataPlace place = host_posix::PlaceOfData(requests, count);
  if (place != host_posix::DataPlace::kUnknown) {
    ReadTogether(requests, count);
    return host_posix::NoteReadRound(place == host_posix::DataPlace::kOnDisk);
  }
  long waitsBefore = HostThreadWaits();
  ReadTogether(requests, count);
  host_posix::NoteReadRound(HostThreadWaits() != waitsBefore);
}

void HostCloseFiles(HostFile* files, size_t count) {
#if HASHTALLY_HAVE_URING
  if (OnRingInRounds(files, count, kRingEntries, CloseOnRing, CloseEachFile)) return;
#endif
  CloseEachFile(files, count);
}
