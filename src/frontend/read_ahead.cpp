#include "frontend/read_ahead.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "digest/io_budget.h"

namespace {

// Threads that read ahead (kDirectoryReaders): the disk's queue gets that
// many directories at once, beside the walk's own read.
constexpr size_t kReaderStack = 64 * 1024;
// Directories waiting to be read ahead; beyond this the farthest are dropped.
constexpr size_t kMostWaiting = 256;
// Reading ahead begins when a window of this many directories took the walk
// this long to read: from memory they take some microseconds each, from the
// disk a good part of a millisecond.
constexpr unsigned kWindow = 64;
constexpr uint32_t kSlowWindowMilliseconds = 8;
constexpr size_t kLargestTimed = 1024;

struct Waiting {
  HostDirectory parent;  // held
  std::string name;
};

struct ReadAhead {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<Waiting> waiting;  // the next to read first
  bool stopping = false;
  HostThread readers[kDirectoryReaders] = {};
  unsigned started = 0;
};

ReadAhead* state = nullptr;
bool decided = false;  // whether reading ahead began, or never will
unsigned windowCount = 0;
uint32_t windowMilliseconds = 0;

void Read(void* raw) {
  ReadAhead* ahead = static_cast<ReadAhead*>(raw);
  while (true) {
    Waiting next;
    {
      std::unique_lock<std::mutex> held(ahead->lock);
      ahead->arrived.wait(held, [ahead] { return ahead->stopping || !ahead->waiting.empty(); });
      if (ahead->stopping) return;
      next = std::move(ahead->waiting.front());
      ahead->waiting.pop_front();
    }
    HostWarmDirectory(next.parent, next.name.c_str());
    HostReleaseDirectory(next.parent);
  }
}

void Begin() {
  decided = true;
  if (HostFreeFileHandles() < kFewestHandlesToReadAhead) return;
  state = new (std::nothrow) ReadAhead;
  if (state == nullptr) return;
  for (unsigned i = 0; i < kDirectoryReaders; ++i) {
    state->readers[i] = HostStartThread(Read, state, kReaderStack);
    if (state->readers[i] == nullptr) break;
    ++state->started;
  }
}

// Puts the names at the front, in their order, so that the deepest
// directories of the walk, which it enters first, are read first.
void Queue(HostDirectory directory, const std::string& subdirectories) {
  std::deque<Waiting> batch;
  std::deque<Waiting> dropped;
  try {
    for (size_t at = 0; at < subdirectories.size() && batch.size() < kMostWaiting;) {
      const char* name = subdirectories.c_str() + at;
      at += std::strlen(name) + 1;
      batch.push_back({directory, name});
      HostHoldDirectory(directory);
    }
  } catch (const std::bad_alloc&) {
    // Reading ahead only saves time; the walk reads every directory itself.
    for (Waiting& unread : batch) HostReleaseDirectory(unread.parent);
    return;
  }
  {
    std::lock_guard<std::mutex> held(state->lock);
    size_t left = batch.size();
    try {
      for (; left > 0; --left) state->waiting.push_front(std::move(batch[left - 1]));
      while (state->waiting.size() > kMostWaiting) {
        dropped.push_back(std::move(state->waiting.back()));
        state->waiting.pop_back();
      }
    } catch (const std::bad_alloc&) {
      for (size_t i = 0; i < left; ++i) HostReleaseDirectory(batch[i].parent);
    }
  }
  state->arrived.notify_all();
  for (Waiting& gone : dropped) HostReleaseDirectory(gone.parent);
}

}  // namespace

void ReadAheadNoteRead(uint32_t milliseconds, size_t entries) {
  // A large directory takes long to read from memory too, and has few
  // directories beside it to read ahead.
  if (decided || entries > kLargestTimed) return;
  windowMilliseconds += milliseconds;
  if (windowMilliseconds >= kSlowWindowMilliseconds) return Begin();
  if (++windowCount < kWindow) return;
  windowCount = 0;
  windowMilliseconds = 0;
}

void ReadAheadOf(HostDirectory directory, const std::string& subdirectories) {
  if (state == nullptr || state->started == 0 || subdirectories.empty()) return;
  Queue(directory, subdirectories);
}

void StopReadingAhead() {
  if (state == nullptr) return;
  {
    std::lock_guard<std::mutex> held(state->lock);
    state->stopping = true;
  }
  state->arrived.notify_all();
  for (unsigned i = 0; i < state->started; ++i) HostJoinThread(state->readers[i]);
  for (Waiting& left : state->waiting) HostReleaseDirectory(left.parent);
  delete state;
  state = nullptr;
}
