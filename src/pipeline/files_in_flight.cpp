#include "pipeline/files_in_flight.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "pipeline/file_hasher.h"
#include "pipeline/io_budget.h"

FilesInFlight::FilesInFlight(const LaneEngine& engine, unsigned workers,
                             BetweenReads betweenReads)
    : engine(engine),
      betweenReads(betweenReads),
      readSize(ReadSizeFor(engine.lanes * workers)),
      workerCount(workers),
      slots(RingSizeFor(engine.lanes * workers, workers)),
      batches(slots, submitted, opened, released, OpenBatchFor(slots.size()), workers + 1) {
  this->workers.reserve(workers);
}

// A worker starts only with its lanes' memory in hand, and only when its
// stack and the headroom the walk needs are still to be had beside them;
// false when that or the thread cannot be had.
bool FilesInFlight::StartWorker() {
  std::unique_ptr<Worker> worker(new (std::nothrow) Worker{this, LaneHasher::Create(engine, readSize)});
  if (worker == nullptr || worker->hasher == nullptr) return false;
  if (!MemoryLeftForAWorker()) return false;
  worker->thread = HostStartThread(&FilesInFlight::RunWorker, worker.get(), kWorkerStack);
  if (worker->thread == nullptr) return false;
  workers.push_back(std::move(worker));
  return true;
}

void FilesInFlight::RunWorker(void* raw) {
  Worker* worker = static_cast<Worker*>(raw);
  worker->owner->Work(*worker->hasher);
}

// The owner hashes while it would wait, except once reads are found to wait
// for the disk: a round of its own would then keep it from the walk, which
// keeps the disk busy, and one more worker takes its share instead.
bool FilesInFlight::OwnerHashes() const { return !HostOpensAskForData(); }

// Workers start with the first work for them: a run of one small file,
// which the owner hashes itself, costs no threads. While the owner is one
// of the threads that hash, one thread fewer than the count is started: a
// thread per core, none of them waiting for another that is not running.
// When the system has no thread or no memory to give, those started do the
// work, and with none the owner hashes every file itself.
void FilesInFlight::StartWorkers() {
  workersTried = true;
  unsigned wanted = OwnerHashes() ? workerCount - 1 : workerCount;
  while (workers.size() < wanted && !workerRefused) workerRefused = !StartWorker();
}

void FilesInFlight::CallWorkers() {
  if (!workersTried) return StartWorkers();
  if (!OwnerHashes()) StartWorkers();
  bool wake;
  {
    std::lock_guard<std::mutex> held(lock);
    wake = idleWorkers > 0;
  }
  if (wake) workArrived.notify_all();
}

FilesInFlight::~FilesInFlight() {
  {
    std::lock_guard<std::mutex> held(lock);
    stopping = true;
  }
  workArrived.notify_all();
  for (std::unique_ptr<Worker>& worker : workers) HostJoinThread(worker->thread);
}

namespace {

// Keeps `text` in `kept`, whose memory is used again from file to file;
// false without memory.
bool Keep(std::string& kept, const char* text) {
  try {
    kept.assign(text);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// Memory that older files hold comes back as they are taken back; with none
// in flight there is none to wait for.
bool FilesInFlight::NoMemory() const {
  if (IsEmpty()) throw std::bad_alloc();
  return false;
}

bool FilesInFlight::Submit(HostDirectory directory, const char* name, const char* label,
                           bool lastTry) {
  uint64_t index = Submitted();
  Slot& slot = At(index);
  if (!Keep(slot.label, label != nullptr ? label : name)) return NoMemory();
  bool waits = batches.OpenTogether();
  if (waits && !Keep(slot.name, name)) return NoMemory();
  bool fullBatch = false;
  bool handOver = false;
  {
    // A worker that took `released` before the owner moved it on may still
    // be looking at this slot's last file: it looks under the lock.
    std::lock_guard<std::mutex> held(lock);
    slot.job.bytesRead.store(0, std::memory_order_relaxed);
    slot.job.owner = &slot;
    slot.job.handle = kNoFile;
    slot.job.outcome = HashOutcome::kOpenFailed;
    slot.job.error = 0;
    slot.size = 0;
    slot.done.store(false, std::memory_order_relaxed);
    slot.directory = waits ? HostHoldDirectory(directory) : nullptr;
    if (waits) {
      submitted.store(index + 1, std::memory_order_relaxed);
      bool full = batches.FullBatchWaits();
      fullBatch = full && !WorkersOpen();
      handOver = full && WorkersOpen() && idleWorkers > 0;
    }
  }
  if (waits) {
    // A full batch goes to the workers while they run; else the owner opens it.
    if (handOver) workArrived.notify_one();
    if (fullBatch) OpenWaiting();
    return true;
  }
  // Every open file is older than every file waiting to be opened.
  OpenWaiting();
  if (opened.load(std::memory_order_relaxed) != Submitted()) return false;
  return SubmitOpened(directory, name, lastTry);
}

// Opens `name` at once, as the newest file; nothing waits to be opened.
bool FilesInFlight::SubmitOpened(HostDirectory directory, const char* name, bool lastTry) {
  uint64_t index = Submitted();
  Slot& slot = At(index);
  slot.job.handle = HostOpenFile(directory, name);
  bool isOpen = slot.job.handle != kNoFile;
  if (!isOpen && (!IsEmpty() || !lastTry) && HostOutOfResources()) return false;
  if (!isOpen) slot.job.error = HostLastFileError();
  if (isOpen) slot.size = HostFileSize(slot.job.handle);
  slot.done.store(!isOpen, std::memory_order_release);
  bool call;
  {
    std::lock_guard<std::mutex> held(lock);
    submitted.store(index + 1, std::memory_order_relaxed);
    opened.store(index + 1, std::memory_order_release);
    batches.OpenedAtOnce(index);
    call = OwnerShouldCallWorkers();
  }
  if (call) CallWorkers();
  return true;
}

// Opens the files waiting, oldest first, as many together as the host
// takes, and waits for the batches the workers are opening. Stops at one
// that finds no file handle or memory free while older files are open: it
// waits for them to be taken back.
void FilesInFlight::OpenWaiting() {
  {
    // Batches undone by a stall end before this call tries again.
    std::unique_lock<std::mutex> held(lock);
    batches.WaitToTryAgain(held);
  }
  while (true) {
    uint64_t first = 0;
    size_t count;
    {
      std::unique_lock<std::mutex> held(lock);
      if (batches.Stalled()) return;
      count = batches.Take(&first);
      if (count == 0) {
        batches.WaitForTheOthers(held);
        return;
      }
    }
    EndOpening(first, batches.Open(first, count), true);
  }
}

// Ends the batch from `first`, of which `settled` files are open or failed.
// The owner may call more workers; a worker only wakes idle ones.
void FilesInFlight::EndOpening(uint64_t first, size_t settled, bool byOwner) {
  bool call;
  bool wakeOwner;
  {
    std::lock_guard<std::mutex> held(lock);
    batches.End(first, settled);
    call = byOwner ? OwnerShouldCallWorkers() : WorkersWanted() && idleWorkers > 0;
    // A file that failed to open, or a stall, may end the owner's wait.
    wakeOwner = ownerWaiting;
  }
  batches.WakeWaiters();
  if (wakeOwner) oldestDone.notify_one();
  if (!call) return;
  if (byOwner) {
    CallWorkers();
  } else {
    workArrived.notify_one();
  }
}

// Workers are called for a full set of lanes, not for each file: small files
// then go through the lanes together instead of one by one on the scalar
// engine. One more worker is called only for a further set beyond what the
// busy ones will take next: while they keep up with the walk, a worker more
// would only take processor time from it. Whatever is left waits until the
// owner waits. Called with `lock` held.
bool FilesInFlight::WorkersWanted() const {
  return opened.load(std::memory_order_relaxed) - claimed >= engine.lanes * (busyWorkers + 1);
}

// Whether running workers open full batches: not before they start, nor
// while a stall leaves the next try to the owner. Called with `lock` held.
bool FilesInFlight::WorkersOpen() const { return !workers.empty() && !batches.Stalled(); }

bool FilesInFlight::OwnerShouldCallWorkers() const {
  return WorkersWanted() && (workers.empty() || idleWorkers > 0);
}

bool FilesInFlight::WaitForOldest(uint32_t milliseconds) {
  Slot& oldest = At(released);
  if (oldest.done.load(std::memory_order_acquire)) return true;
  if (milliseconds == 0) return false;
  // Before the owner waits, the files waiting to be opened give the lanes
  // work: the owner opens what is short of a batch, and the workers the rest
  // as they go, or the owner all when they do not open.
  bool workersOpen;
  uint64_t first = 0;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> held(lock);
    workersOpen = WorkersOpen();
    if (workersOpen && !batches.FullBatchWaits()) count = batches.Take(&first);
  }
  if (!workersOpen) OpenWaiting();
  if (count > 0) EndOpening(first, batches.Open(first, count), true);
  std::unique_lock<std::mutex> held(lock);
  if (oldest.done.load(std::memory_order_acquire)) return true;
  claimed = std::max<uint64_t>(claimed, released.load(std::memory_order_acquire));
  // The owner hashes the oldest file itself when no worker has taken it and
  // it is small enough to need no indicator, or when there are no workers:
  // it would only wait for it.
  bool isOpen = OldestOpened();
  bool small = isOpen && oldest.size <= kIndicatorThreshold;
  bool othersWait = opened.load(std::memory_order_relaxed) - claimed >
                    (claimed == released && small ? 1u : 0u);
  held.unlock();
  if (othersWait) CallWorkers();
  // Rather than wait, the owner hashes what waits for a lane, oldest first,
  // until the oldest file is done or there is nothing left for it to do.
  uint32_t start = HostMilliseconds();
  bool takesWork = OwnerHashes() || NoWorkers();
  while (!oldest.done.load(std::memory_order_acquire) && HelpOnce(takesWork)) {
    if (static_cast<uint32_t>(HostMilliseconds() - start) >= milliseconds) {
      return oldest.done.load(std::memory_order_acquire);
    }
  }
  held.lock();
  if (oldest.done.load(std::memory_order_acquire)) return true;
  bool stillUnclaimed = OldestOpened() && claimed <= released;
  if (stillUnclaimed && (!takesWork || ownerHasher == nullptr)) {
    // The owner does not hash it here (reads were found to wait for the
    // disk since, or there is no memory for its lanes): the workers take
    // it, woken if they sleep, since no file more may come to wake them.
    held.unlock();
    CallWorkers();
    held.lock();
  }
  ownerWaiting = true;
  // A worker opens the oldest file when it still waits in a full batch; a
  // stalled opening is the owner's to try again.
  if (!isOpen && idleWorkers > 0) workArrived.notify_one();
  oldestDone.wait_for(held, std::chrono::milliseconds(milliseconds), [this, &oldest] {
    return oldest.done.load(std::memory_order_acquire) || (!OldestOpened() && batches.Stalled());
  });
  ownerWaiting = false;
  return oldest.done.load(std::memory_order_acquire);
}

// The owner's own lanes, made when it first hashes a file: a worker's, or
// one lane with smaller reads when memory is short. False when even those
// cannot be had and workers can do the work; with no worker that is the end
// of the run.
bool FilesInFlight::OwnerHasher() {
  if (!ownerHasher) ownerHasher = LaneHasher::Create(engine, readSize);
  if (!ownerHasher) ownerHasher = LaneHasher::Create(OneLaneOf(engine), kSmallestRead);
  if (!ownerHasher && NoWorkers()) throw std::bad_alloc();
  return ownerHasher != nullptr;
}

// One step of a worker's work, made by the owner while it waits for the
// oldest file: it takes waiting files into its idle lanes (with
// `takesWork`), or opens the next batch, or hashes a round of those in its
// lanes. False when it has nothing to do.
bool FilesInFlight::HelpOnce(bool takesWork) {
  bool busy = ownerHasher != nullptr && ownerHasher->IsBusy();
  if (!busy && !(takesWork && OwnerHasher())) return false;
  uint64_t first = 0;
  size_t toOpen = 0;
  if (takesWork) {
    std::lock_guard<std::mutex> held(lock);
    TakeWaiting(*ownerHasher);
    if (!ownerHasher->IsBusy() && WorkerShouldOpen(*ownerHasher)) toOpen = batches.Take(&first);
  }
  if (toOpen > 0) {
    EndOpening(first, batches.Open(first, toOpen), true);
    return true;
  }
  if (!ownerHasher->IsBusy()) return false;
  FileJob* finished[kMostLanes];
  unsigned count = ownerHasher->Step(finished);
  if (count > 0) Publish(finished, count, ownerHasher->IsBusy());
  betweenReads.call(betweenReads.context);
  return true;
}

void FilesInFlight::ReleaseOldest() {
  // Workers read it under the lock, after the owner's last wait let go of it.
  released.store(released.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

uint64_t FilesInFlight::BusyMilliseconds() {
  std::lock_guard<std::mutex> held(lock);
  return busyTotal;
}

// Counts the time during which any worker, or the owner, is hashing a file,
// each moment once however many are busy. Called with `lock` held.
void FilesInFlight::MarkBusy(bool busy) {
  uint32_t now = HostMilliseconds();
  if (busy) {
    if (busyWorkers++ == 0) busySince = now;
  } else if (--busyWorkers == 0) {
    busyTotal += static_cast<uint32_t>(now - busySince);
  }
}

// Whether this worker opens the next batch: it has idle lanes to fill, or,
// once opens ask the disk for their data, fewer than two sets of lanes' files
// are open ahead of the lanes, so that the disk reads the next files while
// these are hashed. Called with `lock` held.
bool FilesInFlight::WorkerShouldOpen(const LaneHasher& hasher) const {
  if (!batches.WorkerMayOpen()) return false;
  if (hasher.IdleLanes() > 0) return true;
  uint64_t openAhead = opened.load(std::memory_order_relaxed) - claimed;
  return openAhead < 2 * engine.lanes && HostOpensAskForData();
}

// The count of files open and waiting for a lane. Files that could not be
// opened are done without a worker and may be released, and their slots
// used again, before any worker looks: the count starts again at the oldest
// file not released. Called with `lock` held.
uint64_t FilesInFlight::WaitingForALane() {
  claimed = std::max<uint64_t>(claimed, released.load(std::memory_order_acquire));
  uint64_t open = opened.load(std::memory_order_relaxed);
  while (claimed < open && At(claimed).done.load(std::memory_order_acquire)) ++claimed;
  return open - claimed;
}

// Waits for work, then takes waiting files into idle lanes. Called with
// `lock` held.
unsigned FilesInFlight::Claim(LaneHasher& hasher, std::unique_lock<std::mutex>& held) {
  while (WaitingForALane() == 0 && !hasher.IsBusy() && !stopping && !WorkerShouldOpen(hasher)) {
    ++idleWorkers;
    workArrived.wait(held);
    --idleWorkers;
  }
  return TakeWaiting(hasher);
}

// Takes waiting files into idle lanes, oldest first. A thread takes no more
// than its share of what waits, so that a few files spread over the threads
// that hash rather than queue in one's lanes. Called with `lock` held.
unsigned FilesInFlight::TakeWaiting(LaneHasher& hasher) {
  uint64_t waiting = WaitingForALane();
  uint64_t open = claimed + waiting;
  uint64_t share = (waiting + workerCount - 1) / workerCount;
  unsigned taken = 0;
  bool wasBusy = hasher.IsBusy();
  while (claimed < open && hasher.IdleLanes() > 0 && taken < share) {
    Slot& slot = At(claimed++);
    if (slot.done.load(std::memory_order_acquire)) continue;
    hasher.Add(&slot.job);
    ++taken;
  }
  if (!wasBusy && hasher.IsBusy()) MarkBusy(true);
  return taken;
}

void FilesInFlight::Publish(FileJob* const finished[], unsigned count, bool stillBusy) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> held(lock);
    for (unsigned i = 0; i < count; ++i) {
      Slot* slot = static_cast<Slot*>(finished[i]->owner);
      slot->done.store(true, std::memory_order_release);
      wake = wake || slot == &Oldest();
    }
    if (!stillBusy) MarkBusy(false);
    wake = wake && ownerWaiting;
  }
  if (wake) oldestDone.notify_one();
}

// Takes files into idle lanes, and with room to spare opens the next batch
// of waiting files, then hashes a round.
void FilesInFlight::Work(LaneHasher& hasher) {
  FileJob* finished[kMostLanes];
  while (true) {
    uint64_t first = 0;
    size_t toOpen = 0;
    {
      std::unique_lock<std::mutex> held(lock);
      Claim(hasher, held);
      if (WorkerShouldOpen(hasher)) toOpen = batches.Take(&first);
      // Claim returns with nothing to do only when the owner is done.
      if (toOpen == 0 && !hasher.IsBusy()) return;
    }
    if (toOpen > 0) {
      EndOpening(first, batches.Open(first, toOpen), false);
      continue;
    }
    // A hasher goes idle only by finishing files, so Publish sees every
    // end of a busy stretch.
    unsigned count = hasher.Step(finished);
    if (count > 0) Publish(finished, count, hasher.IsBusy());
  }
}
