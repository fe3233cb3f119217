// The rest of the host on POSIX systems: clock, environment, console,
// processors, descriptor limits and threads.
#include "host/host.h"
#include "host/utf8_cut.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

extern char** environ;

// ---------------------------------------------------------------------------
// Clock, environment, console

uint32_t HostMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

bool HostEnvironmentHas(const char* name) {
  size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=') return true;
  }
  return false;
}

bool HostOutputIsConsole() { return isatty(STDOUT_FILENO) != 0; }

bool HostInputIsConsole() { return isatty(STDIN_FILENO) != 0; }

bool HostErrorIsConsole() { return isatty(STDERR_FILENO) != 0; }

unsigned HostErrorConsoleWidth() {
  winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

size_t HostCharacterCut(const char* name, size_t limit) { return Utf8CharacterCut(name, limit); }

unsigned HostProcessorCount() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// ---------------------------------------------------------------------------
// Descriptors and threads

namespace {

// Descriptors open now with numbers below `limit`, the only ones a new open
// can take: counted in /proc/self/fd where there is one, else by asking for
// each number.
size_t OpenDescriptors(rlim_t limit) {
  if (DIR* fds = opendir("/proc/self/fd")) {
    size_t count = 0;
    int reading = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      long fd = std::strtol(entry->d_name, nullptr, 10);
      if (fd != reading && static_cast<rlim_t>(fd) < limit) ++count;
    }
    closedir(fds);
    return count;
  }
  size_t count = 0;
  for (rlim_t fd = 0; fd < limit && fd < 65536; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

struct ThreadStart {
  pthread_t thread;
  void (*body)(void*);
  void* argument;
};

void* RunThread(void* raw) {
  ThreadStart* start = static_cast<ThreadStart*>(raw);
  start->body(start->argument);
  return nullptr;
}

}  // namespace

size_t HostFreeFileHandles() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  size_t open = OpenDescriptors(limit.rlim_cur);
  return limit.rlim_cur > open ? static_cast<size_t>(limit.rlim_cur - open) : 0;
}

namespace {

// Threads allocate from the one heap of the process: glibc would give each a
// heap of its own, which takes 64 MiB of address space up front, more than a
// limit on it may leave, and then fails every allocation of that thread.
void ShareOneHeap() {
#if defined(__GLIBC__)
  static const bool shared = mallopt(M_ARENA_MAX, 1) != 0;
  (void)shared;
#endif
}

}  // namespace

namespace {

// Runs `start` on a new thread whose stack is `stackSize`, rounded up to
// whole pages and to the least the system allows.
bool CreateWithStack(ThreadStart* start, size_t stackSize) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&attributes, (size + page - 1) / page * page);
  int failed = pthread_create(&start->thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  return failed == 0;
}

}  // namespace

long HostThreadWaits() {
  rusage usage;
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

HostThread HostStartThread(void (*body)(void*), void* argument, size_t stackSize) {
  ShareOneHeap();
  std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{{}, body, argument});
  if (start == nullptr || !CreateWithStack(start.get(), stackSize)) return nullptr;
  return start.release();
}

void HostJoinThread(HostThread thread) {
  ThreadStart* start = static_cast<ThreadStart*>(thread);
  pthread_join(start->thread, nullptr);
  delete start;
}
