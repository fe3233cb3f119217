#include "pipeline/io_budget.h"

#include <algorithm>
#include <memory>
#include <new>

#include "host/host.h"

namespace {

// Memory for the lanes' read buffers, whatever the number of workers.
constexpr uint64_t kLaneMemory = 8u << 20;
constexpr uint32_t kLargestRead = 128 * 1024;
// Files open at once: enough to keep every lane fed while the oldest file
// holds up the listing, few enough to stay far below the descriptor limit.
// Behind a large oldest file, the small ones after it are done and wait for
// their lines: with 2 workers of 32 lanes, a ring of 144 kept 14 lanes busy
// on average over a tree of 1 KiB to 256 KiB files, one of 512 kept 26.
constexpr size_t kMostFilesOpen = 512;
// Descriptors left to the walk and the rest of the program when the ring is
// sized from the process's limit: the directories the walk holds on its way
// down, beside them the one being opened, its search, a file and the list
// being checked, and the threads that read directories ahead of it.
constexpr size_t kMostHeldDirectories = 4;
constexpr size_t kBesideTheHeld = 4;
constexpr size_t kHandlesForTheWalk = kMostHeldDirectories + kBesideTheHeld + kDirectoryReaders;
// Memory a worker must leave to the walk and the listing beside its own.
constexpr size_t kHeadroom = 1 << 20;

// True when `size` bytes could be had now. The address is stored where the
// compiler must store it, so that it cannot leave the allocation out.
bool MemoryLeft(size_t size) {
  std::unique_ptr<unsigned char[]> probe(new (std::nothrow) unsigned char[size]);
  void* volatile seen = probe.get();
  return seen != nullptr;
}

}  // namespace

size_t HeldDirectoriesFor(size_t freeHandles) {
  if (freeHandles <= kBesideTheHeld) return 1;
  return std::min(kMostHeldDirectories, std::max<size_t>(1, freeHandles - kBesideTheHeld));
}

uint32_t ReadSizeFor(unsigned lanesInAll) {
  uint64_t share = kLaneMemory / lanesInAll;
  share -= share % kSmallestRead;
  return static_cast<uint32_t>(std::clamp<uint64_t>(share, kSmallestRead, kLargestRead));
}

size_t RingSizeFor(unsigned lanesInAll, unsigned workers) {
  size_t wanted = std::min<size_t>(kMostFilesOpen, 8 * size_t{lanesInAll} + 16);
  size_t free = HostFreeFileHandles();
  size_t reserved = kHandlesForTheWalk + HostHandlesPerReadingThread() * (workers + 1);
  // A file holds one handle at a time: its directory's while it waits to be
  // opened (shared with the other files there), its own once open. Only
  // while its batch is being opened does it hold both, and each thread
  // opens one batch at a time.
  size_t batch = HostOpenBatch();
  if (batch > 1) reserved += batch * (workers + 1);
  size_t allowed = free > reserved ? free - reserved : 1;
  return std::max<size_t>(1, std::min(wanted, allowed));
}

// A small ring, under a low descriptor limit, opens at once.
size_t OpenBatchFor(size_t ringSize) {
  return std::min(HostOpenBatch(), std::max<size_t>(1, ringSize / 4));
}

bool MemoryLeftForAWorker() { return MemoryLeft(kWorkerStack + kHeadroom); }
