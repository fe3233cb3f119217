// What the files in flight may take of the process: how many files are open
// at once, how much each lane reads at a time, how many files are opened
// together, and the memory a worker must find before it starts; and the
// file handles left to the walk: the directories it holds, and the threads
// that read directories ahead of it.
#ifndef HASHTALLY_PIPELINE_IO_BUDGET_H
#define HASHTALLY_PIPELINE_IO_BUDGET_H

#include <cstddef>
#include <cstdint>

// The least a lane reads at a time, and what the owner's lanes read when
// memory is short.
constexpr uint32_t kSmallestRead = 16 * 1024;
// A worker's stack: its frames are shallow, and the system's default of
// several megabytes per thread would count against a memory limit.
constexpr size_t kWorkerStack = 256 * 1024;

// Threads that read directories ahead of the walk, each with one directory
// open at a time; they start only where the free file handles number at
// least kFewestHandlesToReadAhead.
constexpr unsigned kDirectoryReaders = 4;
constexpr size_t kFewestHandlesToReadAhead = 256;

// Directory handles the walk keeps on its way down, with `freeHandles` file
// handles free: four, or under a low limit as few as leave room for a
// directory being opened, its search, a file and a list (at least one).
size_t HeldDirectoriesFor(size_t freeHandles);

// Bytes each lane reads at a time, `lanesInAll` lanes over all the workers
// sharing one budget of memory.
uint32_t ReadSizeFor(unsigned lanesInAll);

// Files open at once: enough to keep the lanes fed, and never more than the
// process may open beside what the walk and the reading threads need.
size_t RingSizeFor(unsigned lanesInAll, unsigned workers);

// Files opened by one call of the host, for a ring of `ringSize` files; 1
// when each file opens at once.
size_t OpenBatchFor(size_t ringSize);

// True when a worker's stack, and the headroom the walk and the listing
// need beside it, could be had now.
bool MemoryLeftForAWorker();

#endif
