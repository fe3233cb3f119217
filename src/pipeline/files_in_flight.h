// Files hashed ahead of the listing by worker threads, handed back in the
// order they were submitted. The caller submits files by name in a directory
// it holds and takes them back oldest first. Where the host opens many files
// at once more cheaply, submitted files wait to be opened together, whatever
// directories they are in, each keeping a hold on its directory; elsewhere
// each opens at once. Once the workers run, they open the waiting files
// themselves between rounds of hashing, so that the kernel's work of opening
// is shared out and the caller only walks.
#ifndef HASHTALLY_PIPELINE_FILES_IN_FLIGHT_H
#define HASHTALLY_PIPELINE_FILES_IN_FLIGHT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/lane_hasher.h"
#include "pipeline/open_batches.h"

class FilesInFlight {
 public:
  // What the owner keeps moving between the reads of the files it hashes
  // itself: `call(context)`. A plain call, not a virtual one: it is made
  // where descriptors may have run out, and a sanitizer's check of a
  // virtual call may need one.
  struct BetweenReads {
    void (*call)(void* context);
    void* context;
  };
  FilesInFlight(const LaneEngine& engine, unsigned workers, BetweenReads betweenReads);
  // Waits for the workers to end; every submitted file must have been taken back.
  ~FilesInFlight();
  FilesInFlight(const FilesInFlight&) = delete;
  FilesInFlight& operator=(const FilesInFlight&) = delete;

  bool IsFull() const { return Submitted() - released == slots.size(); }
  bool IsEmpty() const { return Submitted() == released; }

  // Queues `name`, in `directory` (null: a path from the working directory),
  // under `label` (null: `name`), what the file is shown as. Only while not
  // full. False, with nothing queued, when the system had no handle or
  // memory left while other files are in flight: take back the oldest and
  // try again. With none in flight, a want of memory throws std::bad_alloc,
  // and a file opened at once that finds no handle fails, as when it cannot
  // be opened, on the `lastTry`; before it, Submit returns false, so that
  // the caller may give back a handle of its own and try again.
  bool Submit(HostDirectory directory, const char* name, const char* label = nullptr,
              bool lastTry = true);

  // Opens the files that wait to be opened, as far as file handles allow,
  // and waits for the batches the workers are opening.
  void OpenWaiting();

  // The oldest file not yet released. Only while not empty.
  const char* OldestName() const { return Oldest().label.c_str(); }
  // 0 until it is opened.
  uint64_t OldestSize() const { return OldestOpened() ? Oldest().size : 0; }
  uint64_t OldestBytesRead() const {
    return Oldest().job.bytesRead.load(std::memory_order_relaxed);
  }
  // Waits at most `milliseconds` for the oldest file to be done; true when it is.
  bool WaitForOldest(uint32_t milliseconds);
  // Once done: its outcome, and its digest when hashed.
  HashOutcome OldestOutcome() const { return Oldest().job.outcome; }
  const unsigned char* OldestDigest() const { return Oldest().job.digest; }
  // Why it was not hashed, as HostLastFileError gives it.
  HostError OldestError() const { return Oldest().job.error; }
  void ReleaseOldest();

  // Wall-clock time during which at least one file was being hashed.
  uint64_t BusyMilliseconds();

 private:
  using Slot = FileSlot;

  // One worker thread and the lanes it hashes with, made before it starts.
  struct Worker {
    FilesInFlight* owner;
    std::unique_ptr<LaneHasher> hasher;
    HostThread thread = nullptr;
  };

  Slot& At(uint64_t index) { return slots[index % slots.size()]; }
  const Slot& Oldest() const { return slots[released % slots.size()]; }
  uint64_t Submitted() const { return submitted.load(std::memory_order_relaxed); }
  bool OldestOpened() const { return released < opened.load(std::memory_order_acquire); }
  bool SubmitOpened(HostDirectory directory, const char* name, bool lastTry);
  bool NoMemory() const;
  void EndOpening(uint64_t first, size_t settled, bool byOwner);
  bool WorkersWanted() const;
  bool OwnerShouldCallWorkers() const;
  bool WorkersOpen() const;
  bool WorkerShouldOpen(const LaneHasher& hasher) const;
  void CallWorkers();
  bool NoWorkers() const { return workersTried && workers.empty(); }
  bool StartWorker();
  bool OwnerHashes() const;
  void StartWorkers();
  bool OwnerHasher();
  bool HelpOnce(bool takesWork);
  static void RunWorker(void* worker);
  void Work(LaneHasher& hasher);
  uint64_t WaitingForALane();
  unsigned Claim(LaneHasher& hasher, std::unique_lock<std::mutex>& held);
  unsigned TakeWaiting(LaneHasher& hasher);
  void Publish(FileJob* const finished[], unsigned count, bool stillBusy);
  void MarkBusy(bool busy);

  const LaneEngine engine;
  BetweenReads betweenReads;
  uint32_t readSize;
  unsigned workerCount;
  std::vector<Slot> slots;
  // Files are numbered in submission order; the ring holds
  // [released, submitted), of which [opened, submitted) wait to be opened and
  // [claimed, opened) wait for a worker. `batches` opens those waiting. Every
  // open file is older than every file waiting to be opened.
  std::atomic<uint64_t> submitted{0};  // by the owner, under `lock`
  std::atomic<uint64_t> opened{0};     // changed under `lock`
  uint64_t claimed = 0;   // guarded by `lock`
  std::atomic<uint64_t> released{0};  // by the owner only; workers read it
  OpenBatches batches;  // guarded by `lock`, but for its Open

  std::mutex lock;
  std::condition_variable workArrived;
  std::condition_variable oldestDone;
  unsigned idleWorkers = 0;  // waiting on workArrived
  bool ownerWaiting = false;  // waiting on oldestDone
  bool stopping = false;
  unsigned busyWorkers = 0;
  uint32_t busySince = 0;
  uint64_t busyTotal = 0;
  std::vector<std::unique_ptr<Worker>> workers;  // started with the first work for them
  bool workersTried = false;
  bool workerRefused = false;  // a worker could not be started: no more are tried
  std::unique_ptr<LaneHasher> ownerHasher;  // the owner's lanes, for files it hashes while it waits
};

#endif
