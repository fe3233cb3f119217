#include "walk/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "pipeline/io_budget.h"

namespace {

// Threads that read ahead (kDirectoryReaders): the disk's queue gets that
// many directories at once, beside the walk's own read.
constexpr size_t kReaderStack = 64 * 1024;
// Directories waiting to be read ahead; beyond this the last in the walk's
// order are dropped.
constexpr size_t kMostWaiting = 256;
// Directories read ahead that the walk has not reached yet: the readers
// wait beyond this, so that what they read is still in memory when the walk
// comes, and the lead stays small beside a large tree.
constexpr size_t kMostAhead = 128;
// A reader goes on into the subdirectories of what it read while their paths
// below the walk's top stay this short; below, the walk queues them.
constexpr size_t kLongestPath = 1024;
// Reading ahead begins when a window of this many directories took the walk
// this long to read: from memory they take some microseconds each, from the
// disk a good part of a millisecond. A read from memory is slow too when the
// walk's thread loses its processor to another, on a machine whose every core
// is busy: so the next reads after a slow window confirm it, only if enough
// of them waited (for the disk). Whether a thread waited takes a system call,
// made only for those reads.
constexpr unsigned kWindow = 64;
constexpr uint32_t kSlowWindowMilliseconds = 8;
constexpr size_t kLargestTimed = 1024;
constexpr unsigned kReadsToConfirm = 8;
constexpr unsigned kWaitsToConfirm = 4;

// Paths below the walk's top, each component followed by the separator, in
// the order the walk enters them: depth first, the names of one directory
// sorted byte by byte. A separator ends its component, so it sorts before
// every byte of a name.
struct WalkOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
      if (a[i] == b[i]) continue;
      if (a[i] == kHostSeparator) return true;
      if (b[i] == kHostSeparator) return false;
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }
};

// A directory to read: `name`, one component or more, in `parent`.
struct Waiting {
  HostDirectory parent;  // held
  std::string name;
};

}  // namespace

struct ReadAhead::Readers {
  std::mutex lock;
  std::condition_variable arrived;
  // By their paths below the walk's top, the first to read first.
  std::map<std::string, Waiting, WalkOrder> waiting;
  // The paths of the directories read ahead that the walk has not reached.
  std::set<std::string, WalkOrder> ahead;
  bool stopping = false;
  HostThread threads[kDirectoryReaders] = {};
  unsigned started = 0;
};

namespace {

using Dropped = std::vector<HostDirectory>;

// Gives back the holds of directories no longer waiting, without the lock.
void ReleaseAll(const Dropped& dropped) {
  for (HostDirectory parent : dropped) HostReleaseDirectory(parent);
}

// Queues the subdirectories of `name` in `directory`, which is `path` below
// the walk's top, unless they wait already; the last in the walk's order go
// beyond kMostWaiting. Called with the lock held.
void Queue(ReadAhead::Readers* ahead, HostDirectory directory, const std::string& name,
           const std::string& path, const std::string& subdirectories, Dropped* dropped) {
  for (size_t at = 0; at < subdirectories.size(); at += std::strlen(&subdirectories[at]) + 1) {
    std::string below = &subdirectories[at];
    below.push_back(kHostSeparator);
    auto added = ahead->waiting.emplace(path + below, Waiting{directory, name + below});
    if (added.second) HostHoldDirectory(directory);
  }
  while (ahead->waiting.size() > kMostWaiting) {
    auto last = std::prev(ahead->waiting.end());
    dropped->push_back(last->second.parent);
    ahead->waiting.erase(last);
  }
}

// Reads the first directory waiting, and queues its subdirectories unless
// its path is already long. False when the readers stop.
bool ReadNext(ReadAhead::Readers* ahead) {
  std::string path;
  Waiting next;
  {
    std::unique_lock<std::mutex> held(ahead->lock);
    ahead->arrived.wait(held, [ahead] {
      return ahead->stopping || (!ahead->waiting.empty() && ahead->ahead.size() < kMostAhead);
    });
    if (ahead->stopping) return false;
    auto first = ahead->waiting.begin();
    path = first->first;
    next = std::move(first->second);
    ahead->waiting.erase(first);
  }
  Dropped dropped;
  try {
    std::string subdirectories;
    bool read = HostWarmDirectory(next.parent, next.name.c_str(), &subdirectories);
    std::lock_guard<std::mutex> held(ahead->lock);
    // Beyond the longest path the walk queues what is below, as it would
    // for a directory not read ahead.
    if (read && path.size() < kLongestPath) {
      ahead->ahead.insert(path);
      Queue(ahead, next.parent, next.name, path, subdirectories, &dropped);
    }
  } catch (const std::bad_alloc&) {
    // Reading ahead only saves time; the walk reads every directory itself.
  }
  ahead->arrived.notify_all();
  ReleaseAll(dropped);
  HostReleaseDirectory(next.parent);
  return true;
}

void Read(void* raw) {
  ReadAhead::Readers* ahead = static_cast<ReadAhead::Readers*>(raw);
  while (ReadNext(ahead)) {
  }
}

}  // namespace

void ReadAhead::Begin() {
  decided = true;
  if (HostFreeFileHandles() < kFewestHandlesToReadAhead) return;
  readers = new (std::nothrow) Readers;
  if (readers == nullptr) return;
  for (unsigned i = 0; i < kDirectoryReaders; ++i) {
    readers->threads[i] = HostStartThread(Read, readers, kReaderStack);
    if (readers->threads[i] == nullptr) break;
    ++readers->started;
  }
}

// The walk is at `path`: what waits up to it in its order, and what was read
// ahead up to it, it has passed. A walk from a new top starts afresh.
// Returns whether `path` was read ahead. Called with the lock held.
bool ReadAhead::WalkReached(const std::string& path, Dropped* dropped) {
  bool wasAhead = readers->ahead.erase(path) > 0;
  auto passed = path.empty() ? readers->waiting.end() : readers->waiting.upper_bound(path);
  for (auto first = readers->waiting.begin(); first != passed;) {
    dropped->push_back(first->second.parent);
    first = readers->waiting.erase(first);
  }
  auto read = path.empty() ? readers->ahead.end() : readers->ahead.lower_bound(path);
  readers->ahead.erase(readers->ahead.begin(), read);
  return wasAhead;
}

DirectoryReadTimer::DirectoryReadTimer(bool watchWaits)
    : start(HostMilliseconds()), watching(watchWaits) {
  if (watching) waitsBefore = HostThreadWaits();
}

void DirectoryReadTimer::Stop() {
  milliseconds = static_cast<uint32_t>(HostMilliseconds() - start);
  waited = watching && HostThreadWaits() != waitsBefore;
}

void ReadAhead::NoteRead(const DirectoryReadTimer& timer, size_t entries) {
  // A large directory takes long to read from memory too, and has few
  // directories beside it to read ahead.
  if (decided || entries > kLargestTimed) return;
  if (confirming > 0) {
    confirmedWaits += timer.Waited() ? 1 : 0;
    if (confirmedWaits >= kWaitsToConfirm) return Begin();
    --confirming;
    return;
  }
  windowMilliseconds += timer.Milliseconds();
  if (windowMilliseconds >= kSlowWindowMilliseconds) {
    confirming = kReadsToConfirm;
    confirmedWaits = 0;
  } else if (++windowCount < kWindow) {
    return;
  }
  windowCount = 0;
  windowMilliseconds = 0;
}

void ReadAhead::Of(HostDirectory directory, const std::string& path,
                   const std::string& subdirectories) {
  if (readers == nullptr || readers->started == 0) return;
  Dropped dropped;
  try {
    std::lock_guard<std::mutex> held(readers->lock);
    // Read ahead, its subdirectories were queued when it was read.
    if (!WalkReached(path, &dropped)) {
      Queue(readers, directory, std::string(), path, subdirectories, &dropped);
    }
  } catch (const std::bad_alloc&) {
    // Reading ahead only saves time; the walk reads every directory itself.
  }
  readers->arrived.notify_all();
  ReleaseAll(dropped);
}

void ReadAhead::Stop() {
  if (readers == nullptr) return;
  {
    std::lock_guard<std::mutex> held(readers->lock);
    readers->stopping = true;
  }
  readers->arrived.notify_all();
  for (unsigned i = 0; i < readers->started; ++i) HostJoinThread(readers->threads[i]);
  for (auto& left : readers->waiting) HostReleaseDirectory(left.second.parent);
  delete readers;
  readers = nullptr;
}
