#include "digest/files_in_flight.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

// Memory for the lanes' read buffers, whatever the number of workers.
constexpr uint64_t kLaneMemory = 8u << 20;
constexpr uint32_t kLargestRead = 128 * 1024;
constexpr uint32_t kSmallestRead = 16 * 1024;
// Files open at once: enough to keep every lane fed while the oldest file
// holds up the listing, few enough to stay far below the descriptor limit.
// Behind a large oldest file, the small ones after it are done and wait for
// their lines: with 2 workers of 32 lanes, a ring of 144 kept 14 lanes busy
// on average over a tree of 1 KiB to 256 KiB files, one of 512 kept 26.
constexpr size_t kMostFilesOpen = 512;
// Descriptors left to the walk and the rest of the program when the ring is
// sized from the process's limit: the directories the walk holds on its way
// down and its search, the list being checked, and the threads that read
// directories ahead of it.
constexpr size_t kHandlesForTheWalk = 12;
// A worker's stack: its frames are shallow, and the system's default of
// several megabytes per thread would count against a memory limit.
constexpr size_t kWorkerStack = 256 * 1024;
// Memory a worker must leave to the walk and the listing beside its own.
constexpr size_t kHeadroom = 1 << 20;

uint32_t ReadSizeFor(unsigned lanesInAll) {
  uint64_t share = kLaneMemory / lanesInAll;
  share -= share % kSmallestRead;
  return static_cast<uint32_t>(std::clamp<uint64_t>(share, kSmallestRead, kLargestRead));
}

// Files open at once: enough to keep the lanes fed, and never more than the
// process may open beside what the walk and the reading threads need.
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

// True when `size` bytes could be had now. The address escapes, so that the
// compiler cannot leave the allocation out.
void* volatile lastProbe = nullptr;
bool MemoryLeft(size_t size) {
  std::unique_ptr<unsigned char[]> probe(new (std::nothrow) unsigned char[size]);
  lastProbe = probe.get();
  return probe != nullptr;
}

}  // namespace

FilesInFlight::FilesInFlight(const Md5LaneEngine& engine, unsigned workers)
    : engine(engine),
      readSize(ReadSizeFor(engine.lanes * workers)),
      workerCount(workers),
      slots(RingSizeFor(engine.lanes * workers, workers)),
      // A small ring, under a low descriptor limit, opens at once.
      openBatch(std::min(HostOpenBatch(), std::max<size_t>(1, slots.size() / 4))) {
  this->workers.reserve(workers);
  openings.reserve(workers + 1);  // one batch a thread at most
}

// A worker starts only with its lanes' memory in hand, and only when its
// stack and the headroom the walk needs are still to be had beside them;
// false when that or the thread cannot be had.
bool FilesInFlight::StartWorker() {
  std::unique_ptr<Worker> worker(new (std::nothrow) Worker{this, LaneHasher::Create(engine, readSize)});
  if (worker == nullptr || worker->hasher == nullptr) return false;
  if (!MemoryLeft(kWorkerStack + kHeadroom)) return false;
  worker->thread = HostStartThread(&FilesInFlight::RunWorker, worker.get(), kWorkerStack);
  if (worker->thread == nullptr) return false;
  workers.push_back(std::move(worker));
  return true;
}

void FilesInFlight::RunWorker(void* raw) {
  Worker* worker = static_cast<Worker*>(raw);
  worker->owner->Work(*worker->hasher);
}

// Workers start with the first work for them: a run of a file or two, which
// the owner hashes itself, costs no threads. When the system has no thread or
// no memory to give, those started do the work, and with none the owner
// hashes every file itself.
void FilesInFlight::CallWorkers() {
  if (workers.empty() && !workersTried) {
    workersTried = true;
    for (unsigned i = 0; i < workerCount && StartWorker(); ++i) {
    }
    return;
  }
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

bool FilesInFlight::Submit(HostDirectory directory, const char* name, const char* label) {
  uint64_t index = Submitted();
  Slot& slot = At(index);
  if (!Keep(slot.label, label != nullptr ? label : name)) return NoMemory();
  bool waits = openBatch > 1;
  if (waits && !Keep(slot.name, name)) return NoMemory();
  bool fullBatch = false;
  bool handOver = false;
  {
    // A worker that took `released` before the owner moved it on may still
    // be looking at this slot's last file: it looks under the lock.
    std::lock_guard<std::mutex> held(lock);
    slot.job.bytesRead.store(0, std::memory_order_relaxed);
    slot.job.owner = &slot;
    slot.job.handle = INVALID_HANDLE_VALUE;
    slot.job.outcome = HashOutcome::kOpenFailed;
    slot.size = 0;
    slot.done.store(false, std::memory_order_relaxed);
    slot.directory = waits ? HostHoldDirectory(directory) : nullptr;
    if (waits) {
      submitted.store(index + 1, std::memory_order_relaxed);
      bool full = index + 1 - openingEnd >= openBatch;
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
  return SubmitOpened(directory, name);
}

// Opens `name` at once, as the newest file; nothing waits to be opened.
bool FilesInFlight::SubmitOpened(HostDirectory directory, const char* name) {
  uint64_t index = Submitted();
  Slot& slot = At(index);
  slot.job.handle = HostOpenFile(directory, name);
  bool isOpen = slot.job.handle != INVALID_HANDLE_VALUE;
  if (!isOpen && !IsEmpty() && HostOutOfResources()) return false;
  if (isOpen) {
    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(slot.job.handle, &sizeHigh);
    slot.size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  }
  slot.done.store(!isOpen, std::memory_order_release);
  bool call;
  {
    std::lock_guard<std::mutex> held(lock);
    submitted.store(index + 1, std::memory_order_relaxed);
    opened.store(index + 1, std::memory_order_release);
    openingEnd = index + 1;
    call = OwnerShouldCallWorkers();
  }
  if (call) CallWorkers();
  return true;
}

// Takes the oldest files not yet being opened, as many as one call of the
// host opens, to be opened by the caller; 0 when none wait. Called with
// `lock` held.
size_t FilesInFlight::TakeOpening(uint64_t* first) {
  uint64_t waiting = Submitted() - openingEnd;
  if (waiting == 0) return 0;
  size_t count = static_cast<size_t>(std::min<uint64_t>(waiting, kMostOpenedTogether));
  *first = openingEnd;
  openingEnd += count;
  openings.push_back({*first, count, 0, false, false});
  return count;
}

// Whether a worker opens waiting files now: a full batch waits, and the
// worker has room for more files. Fewer are left to the owner, which opens
// them before it waits, or before the walk changes directory. Called with
// `lock` held.
bool FilesInFlight::WorkerMayOpen(const LaneHasher& hasher) const {
  return Submitted() - openingEnd >= openBatch && !openingStalled && hasher.IdleLanes() > 0;
}

// Opens the files waiting, oldest first, as many together as the host
// takes, and waits for the batches the workers are opening. Stops at one
// that finds no file handle or memory free while older files are open: it
// waits for them to be taken back.
void FilesInFlight::OpenWaiting() {
  {
    // Batches undone by a stall end before this call tries again.
    std::unique_lock<std::mutex> held(lock);
    openingEnded.wait(held, [this] { return !openingStalled || openings.empty(); });
    openingStalled = false;
  }
  while (true) {
    uint64_t first = 0;
    size_t count;
    {
      std::unique_lock<std::mutex> held(lock);
      if (openingStalled) return;
      count = TakeOpening(&first);
      if (count == 0) {
        openingEnded.wait(held, [this] { return openings.empty() || openingStalled; });
        return;
      }
    }
    EndOpening(first, OpenBatch(first, count), true);
  }
}

// Opens `count` files from `first` on (at most kMostOpenedTogether); returns how many of
// them, from the first, are settled: opened, or failed for good. It stops at
// the first that finds no handle or memory: any opened after it are closed again
// and wait with it, so that every open file stays older than every waiting
// one.
size_t FilesInFlight::OpenBatch(uint64_t first, size_t count) {
  // Each thread's own, off its stack: the thread that walks may have little.
  thread_local HostOpenRequest requests[kMostOpenedTogether];
  for (size_t k = 0; k < count; ++k) {
    Slot& slot = At(first + k);
    requests[k] = {slot.directory, slot.name.c_str(), INVALID_HANDLE_VALUE, 0, false};
  }
  HostOpenFiles(requests, count);
  size_t settled = 0;
  for (; settled < count; ++settled) {
    const HostOpenRequest& request = requests[settled];
    if (request.outOfResources) break;
    Slot& slot = At(first + settled);
    slot.job.handle = request.file;
    slot.size = request.size;
  }
  for (size_t k = settled + 1; k < count; ++k) {
    if (requests[k].file != INVALID_HANDLE_VALUE) CloseHandle(requests[k].file);
  }
  return settled;
}

// Ends the batch from `first`: `settled` of its files are open, or failed,
// the rest wait again. The batches that ended count as open oldest first,
// and workers may take their files. The owner may call more workers; a
// worker only wakes idle ones.
void FilesInFlight::EndOpening(uint64_t first, size_t settled, bool byOwner) {
  bool call;
  bool wakeOwner;
  {
    std::lock_guard<std::mutex> held(lock);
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
      CommitOpenings();
    }
    call = byOwner ? OwnerShouldCallWorkers() : WorkersWanted() && idleWorkers > 0;
    // A file that failed to open, or a stall, may end the owner's wait.
    wakeOwner = ownerWaiting;
  }
  openingEnded.notify_all();
  if (wakeOwner) oldestDone.notify_one();
  if (!call) return;
  if (byOwner) {
    CallWorkers();
  } else {
    workArrived.notify_one();
  }
}

// Counts the ended batches at the front as open, oldest first. One that
// stopped short undoes the batches after it: their files wait again behind
// the one that found no handle. Called with `lock` held.
void FilesInFlight::CommitOpenings() {
  while (!openings.empty() && openings.front().ended) {
    Opening batch = openings.front();
    openings.erase(openings.begin());
    for (size_t k = 0; k < batch.settled; ++k) {
      Slot& slot = At(batch.first + k);
      slot.done.store(slot.job.handle == INVALID_HANDLE_VALUE, std::memory_order_release);
      HostReleaseDirectory(slot.directory);
      slot.directory = nullptr;
    }
    opened.store(batch.first + batch.settled, std::memory_order_release);
    if (batch.settled == batch.count) continue;
    openingStalled = true;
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
void FilesInFlight::Undo(const Opening& batch) {
  for (size_t k = 0; k < batch.settled; ++k) {
    Slot& slot = At(batch.first + k);
    if (slot.job.handle != INVALID_HANDLE_VALUE) CloseHandle(slot.job.handle);
    slot.job.handle = INVALID_HANDLE_VALUE;
    slot.size = 0;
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
bool FilesInFlight::WorkersOpen() const { return !workers.empty() && !openingStalled; }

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
    if (workersOpen && Submitted() - openingEnd < openBatch) count = TakeOpening(&first);
  }
  if (!workersOpen) OpenWaiting();
  if (count > 0) EndOpening(first, OpenBatch(first, count), true);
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
  held.lock();
  bool hashHere = isOpen && claimed == released && (small || NoWorkers());
  if (hashHere && OwnerHasher()) {
    ++claimed;
    held.unlock();
    return HashOldestHere();
  }
  if (hashHere && !othersWait) {
    // No memory to hash it here: the workers take it.
    held.unlock();
    CallWorkers();
    held.lock();
  }
  ownerWaiting = true;
  // A worker opens the oldest file when it still waits in a full batch; a
  // stalled opening is the owner's to try again.
  if (!isOpen && idleWorkers > 0) workArrived.notify_one();
  oldestDone.wait_for(held, std::chrono::milliseconds(milliseconds), [this, &oldest] {
    return oldest.done.load(std::memory_order_acquire) || (!OldestOpened() && openingStalled);
  });
  ownerWaiting = false;
  return oldest.done.load(std::memory_order_acquire);
}

// The owner's own lanes, made when it first hashes a file; smaller reads when
// memory is short. False when even those cannot be had and workers can do
// the work; with no worker that is the end of the run.
bool FilesInFlight::OwnerHasher() {
  const Md5LaneEngine& scalar = Md5SelectLaneEngine("scalar");
  if (!ownerHasher) ownerHasher = LaneHasher::Create(scalar, readSize);
  if (!ownerHasher) ownerHasher = LaneHasher::Create(scalar, kSmallestRead);
  if (!ownerHasher && NoWorkers()) throw std::bad_alloc();
  return ownerHasher != nullptr;
}

bool FilesInFlight::HashOldestHere() {
  Slot& oldest = At(released);
  {
    std::lock_guard<std::mutex> held(lock);
    MarkBusy(true);
  }
  ownerHasher->Add(&oldest.job);
  FileJob* finished[kMd5MaxLanes];
  while (ownerHasher->Step(finished) == 0) {
  }
  std::lock_guard<std::mutex> held(lock);
  MarkBusy(false);
  oldest.done.store(true, std::memory_order_release);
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
  DWORD now = timeGetTime();
  if (busy) {
    if (busyWorkers++ == 0) busySince = now;
  } else if (--busyWorkers == 0) {
    busyTotal += static_cast<DWORD>(now - busySince);
  }
}

// Takes waiting files into idle lanes, oldest first. A worker takes no more
// than its share of what waits, so that a few files spread over the workers
// rather than queue in one worker's lanes. Called with `lock` held.
unsigned FilesInFlight::Claim(LaneHasher& hasher, std::unique_lock<std::mutex>& held) {
  while (true) {
    // Files that could not be opened are done without a worker and may be
    // released, and their slots used again, before any worker looks: the
    // count starts again at the oldest file not released.
    claimed = std::max<uint64_t>(claimed, released.load(std::memory_order_acquire));
    uint64_t open = opened.load(std::memory_order_relaxed);
    while (claimed < open && At(claimed).done.load(std::memory_order_acquire)) ++claimed;
    uint64_t waiting = opened.load(std::memory_order_relaxed) - claimed;
    if (waiting > 0 || hasher.IsBusy() || stopping || WorkerMayOpen(hasher)) break;
    ++idleWorkers;
    workArrived.wait(held);
    --idleWorkers;
  }
  uint64_t open = opened.load(std::memory_order_relaxed);
  uint64_t share = (open - claimed + workerCount - 1) / workerCount;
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
  FileJob* finished[kMd5MaxLanes];
  while (true) {
    uint64_t first = 0;
    size_t toOpen = 0;
    {
      std::unique_lock<std::mutex> held(lock);
      Claim(hasher, held);
      if (WorkerMayOpen(hasher)) toOpen = TakeOpening(&first);
      // Claim returns with nothing to do only when the owner is done.
      if (toOpen == 0 && !hasher.IsBusy()) return;
    }
    if (toOpen > 0) {
      EndOpening(first, OpenBatch(first, toOpen), false);
      continue;
    }
    // A hasher goes idle only by finishing files, so Publish sees every
    // end of a busy stretch.
    unsigned count = hasher.Step(finished);
    if (count > 0) Publish(finished, count, hasher.IsBusy());
  }
}
