#include <cstddef>

#include "run/entry.h"
#include "host/host.h"

namespace {

// The run goes on a thread whose stack is sized here, not by `ulimit -s`:
// the C library's first calls into the loader (a thread's start, a lazily
// bound symbol) take several KiB of the stack, deep in the walk. Where no
// thread can be had, the main thread runs it.
constexpr size_t kRunStack = 256 * 1024;

struct Run {
  int argc;
  char** argv;
  int status;
};

void RunOnThisThread(void* raw) {
  Run* run = static_cast<Run*>(raw);
  run->status = RunHashtally(run->argc, run->argv);
}

}  // namespace

int main(int argc, char** argv) {
  Run run{argc, argv, 0};
  HostThread thread = HostStartThread(RunOnThisThread, &run, kRunStack);
  if (thread == nullptr) {
    RunOnThisThread(&run);
  } else {
    HostJoinThread(thread);
  }
  return run.status;
}
