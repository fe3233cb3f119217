// What the files in flight may take of the process: how many files are open
// at once, how much each lane reads at a time, how many files are opened
// together, and the memory a worker must find before it starts. The file
// handles beyond them are left to the walk.
#ifndef HASHTALLY_DIGEST_IO_BUDGET_H
#define HASHTALLY_DIGEST_IO_BUDGET_H

#include <cstddef>
#include <cstdint>

// The least a lane reads at a time, and what the owner's lanes read when
// memory is short.
constexpr uint32_t kSmallestRead = 16 * 1024;
// A worker's stack: its frames are shallow, and the system's default of
// several megabytes per thread would count against a memory limit.
constexpr size_t kWorkerStack = 256 * 1024;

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
