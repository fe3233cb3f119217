// The opening of files in flight in batches: files submitted wait to be
// opened together, whatever directories they are in, and several threads
// open batches side by side. The batches count as open in order, oldest
// first, so that every open file stays older than every file waiting to be
// opened. Called with the lock of the files in flight held, which the
// waits let go of; Open and WakeWaiters without it.
#ifndef HASHTALLY_PIPELINE_OPEN_BATCHES_H
#define HASHTALLY_PIPELINE_OPEN_BATCHES_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/lane_hasher.h"

// A file in flight, in its slot of the ring.
struct FileSlot {
  std::string label;
  std::string name;                // while it waits to be opened
  HostDirectory directory = nullptr;  // held while it waits to be opened
  uint64_t size = 0;
  FileJob job;
  // Set under the lock, so that a waiting owner cannot miss it; read without
  // it when the owner only looks.
  std::atomic<bool> done{false};
};

class OpenBatches {
 public:
  // Files are numbered in submission order; file n is in `ring`'s slot
  // n % its size. The counts are those of the files in flight: this opens
  // files from `opened` on, up to `submitted`, and moves `opened` on.
  // `batchSize` files are opened together; `threads` may open at once.
  OpenBatches(std::vector<FileSlot>& ring, const std::atomic<uint64_t>& submitted,
              std::atomic<uint64_t>& opened, const std::atomic<uint64_t>& released,
              size_t batchSize, unsigned threads);

  // Whether submitted files wait to be opened together; else each opens at
  // once and the batches are never used. Fixed from the start: no lock.
  bool OpenTogether() const { return batchSize > 1; }
  bool FullBatchWaits() const;
  bool Stalled() const { return stalled; }
  bool WorkerMayOpen() const;

  size_t Take(uint64_t* first);
  // Without the lock: the files are the caller's until it ends the batch.
  size_t Open(uint64_t first, size_t count);
  void End(uint64_t first, size_t settled);
  // The file numbered `index` was opened at once, as the newest.
  void OpenedAtOnce(uint64_t index) { openingEnd = index + 1; }

  void WaitToTryAgain(std::unique_lock<std::mutex>& held);
  void WaitForTheOthers(std::unique_lock<std::mutex>& held);
  // After End, with the lock let go.
  void WakeWaiters() { ended.notify_all(); }

 private:
  // A batch of files being opened: the `settled` first of them once it ends.
  struct Opening {
    uint64_t first;
    size_t count;
    size_t settled;
    bool ended;
    bool undone;  // by a stall of an older batch: its files wait again
  };

  // Files opened by one call of the host, at most.
  static constexpr size_t kMostOpenedTogether = 64;

  FileSlot& At(uint64_t index) { return ring[index % ring.size()]; }
  uint64_t Submitted() const { return submitted.load(std::memory_order_relaxed); }
  size_t Settle(uint64_t first, const HostOpenRequest* requests, size_t count);
  static bool CloseAfter(const HostOpenRequest* requests, size_t count);
  void Commit();
  void Undo(const Opening& batch);

  std::vector<FileSlot>& ring;
  const std::atomic<uint64_t>& submitted;
  std::atomic<uint64_t>& opened;
  const std::atomic<uint64_t>& released;
  size_t batchSize;
  // Of the files waiting to be opened, the ones below `openingEnd` are being
  // opened, in batches that several threads open side by side and that count
  // as open in order, oldest first.
  uint64_t openingEnd = 0;
  std::vector<Opening> openings;  // oldest first
  // The requests of the batches being opened, off the stacks of the threads
  // that open them: a batch's lie side by side from its first file's place
  // in the ring, and one that wraps past the ring's end runs on into the
  // places after it, which no other batch then uses.
  std::vector<HostOpenRequest> requests;
  // A batch stopped at a file that found no handle or memory: the batches after
  // it are undone, and only the owner tries again, once it has taken back
  // older files.
  bool stalled = false;
  std::condition_variable ended;
};

#endif
