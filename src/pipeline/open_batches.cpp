#include "pipeline/open_batches.h"

#include <algorithm>

OpenBatches::OpenBatches(std::vector<FileSlot>& ring, const std::atomic<uint64_t>& submitted,
                         std::atomic<uint64_t>& opened, const std::atomic<uint64_t>& released,
                         size_t batchSize, unsigned threads)
    : ring(ring),
      submitted(submitted),
      opened(opened),
      released(released),
      batchSize(batchSize),
      requests(ring.size() + kMostOpenedTogether) {
  openings.reserve(threads);  // one batch a thread at most
}

// Whether a full batch waits to be opened, beyond those being opened.
bool OpenBatches::FullBatchWaits() const { return Submitted() - openingEnd >= batchSize; }

// Whether a worker may open waiting files now: a full batch waits. Fewer are
// left to the owner, which opens them before it waits.
bool OpenBatches::WorkerMayOpen() const { return FullBatchWaits() && !stalled; }

// Takes the oldest files not yet being opened, as many as one call of the
// host opens, to be opened by the caller; 0 when none wait.
size_t OpenBatches::Take(uint64_t* first) {
  uint64_t waiting = Submitted() - openingEnd;
  if (waiting == 0) return 0;
  size_t count = static_cast<size_t>(std::min<uint64_t>(waiting, kMostOpenedTogether));
  *first = openingEnd;
  openingEnd += count;
  openings.push_back({*first, count, 0, false, false});
  return count;
}

// Opens `count` files from `first` on (at most kMostOpenedTogether); returns how many of
// them, from the first, are settled: opened, or failed for good. It stops at
// the first that finds no handle or memory: any opened after it are closed again
// and wait with it, so that every open file stays older than every waiting
// one. Opens made together may end in any order: when files after it took
// the handles it found wanting, it is opened once more alone, with theirs
// given back.
size_t OpenBatches::Open(uint64_t first, size_t count) {
  HostOpenRequest* requests = &this->requests[first % ring.size()];
  for (size_t k = 0; k < count; ++k) {
    FileSlot& slot = At(first + k);
    requests[k] = {slot.directory, slot.name.c_str(), kNoFile, 0, false, 0};
  }
  HostOpenFiles(requests, count);
  size_t settled = Settle(first, requests, count);
  if (settled == count || !CloseAfter(requests + settled + 1, count - settled - 1)) return settled;
  requests[settled] = {requests[settled].directory, requests[settled].name, kNoFile, 0, false, 0};
  HostOpenFiles(requests + settled, 1);
  return settled + Settle(first + settled, requests + settled, 1);
}

// Takes the results of `count` opens from `first` on into their slots, up to
// the first that found no handle or memory; returns how many were taken.
size_t OpenBatches::Settle(uint64_t first, const HostOpenRequest* requests, size_t count) {
  size_t settled = 0;
  for (; settled < count; ++settled) {
    const HostOpenRequest& request = requests[settled];
    FileSlot& slot = At(first + settled);
    slot.job.error = request.error;
    if (request.outOfResources) break;
    slot.job.handle = request.file;
    slot.size = request.size;
  }
  return settled;
}

// Closes the files of `count` requests that were opened; true when any was.
bool OpenBatches::CloseAfter(const HostOpenRequest* requests, size_t count) {
  bool anyOpen = false;
  for (size_t k = 0; k < count; ++k) {
    if (requests[k].file == kNoFile) continue;
    HostCloseFile(requests[k].file);
    anyOpen = true;
  }
  return anyOpen;
}

// Ends the batch from `first`: `settled` of its files are open, or failed,
// the rest wait again. The batches that ended count as open oldest first,
// and workers may take their files.
void OpenBatches::End(uint64_t first, size_t settled) {
  auto mine = std::find_if(openings.begin(), openings.end(),
                           [first](const Opening& batch) { return batch.first == first; });
  // The oldest file in flight that found no handle or memory, with no other batch
  // holding any, has no file to wait for: it fails, as it would alone.
  bool alone = first + settled == released.load(std::memory_order_acquire) && openings.size() == 1;
  mine->settled = settled < mine->count && alone ? settled + 1 : settled;
  mine->ended = true;
  if (mine->undone) {
    Undo(*mine);
    openings.erase(mine);
  } else {
    Commit();
  }
}

// Counts the ended batches at the front as open, oldest first. One that
// stopped short undoes the batches after it: their files wait again behind
// the one that found no handle.
void OpenBatches::Commit() {
  while (!openings.empty() && openings.front().ended) {
    Opening batch = openings.front();
    openings.erase(openings.begin());
    for (size_t k = 0; k < batch.settled; ++k) {
      FileSlot& slot = At(batch.first + k);
      slot.done.store(slot.job.handle == kNoFile, std::memory_order_release);
      HostReleaseDirectory(slot.directory);
      slot.directory = nullptr;
    }
    opened.store(batch.first + batch.settled, std::memory_order_release);
    if (batch.settled == batch.count) continue;
    stalled = true;
    openingEnd = opened.load(std::memory_order_relaxed);
    for (Opening& later : openings) {
      later.undone = true;
      if (later.ended) Undo(later);
    }
    openings.erase(std::remove_if(openings.begin(), openings.end(),
                                  [](const Opening& later) { return later.ended; }),
                   openings.end());
    return;
  }
}

// Closes the files a batch opened, undone: they wait to be opened again.
void OpenBatches::Undo(const Opening& batch) {
  for (size_t k = 0; k < batch.settled; ++k) {
    FileSlot& slot = At(batch.first + k);
    if (slot.job.handle != kNoFile) HostCloseFile(slot.job.handle);
    slot.job.handle = kNoFile;
    slot.size = 0;
  }
}

// Batches undone by a stall end before the owner tries again; its try
// clears the stall.
void OpenBatches::WaitToTryAgain(std::unique_lock<std::mutex>& held) {
  ended.wait(held, [this] { return !stalled || openings.empty(); });
  stalled = false;
}

// Waits for the batches other threads are opening to end, or for a stall.
void OpenBatches::WaitForTheOthers(std::unique_lock<std::mutex>& held) {
  ended.wait(held, [this] { return openings.empty() || stalled; });
}
