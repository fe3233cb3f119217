#include "run/walk_bridge.h"

#include "output/lines_in_order.h"
#include "pipeline/io_budget.h"
#include "walk/walk.h"

WalkSwitches runOptions;

namespace {

// The walk under way: the run's side of it, and where its files go.
struct {
  WalkContext* context;
  const FileFound* onFile;
} walking = {nullptr, nullptr};

void HandOn(HostDirectory directory, const char* name, const char* label) {
  (*walking.onFile)(directory, name, label);
}

// Clears the bridge when the walk ends, also by an exception.
struct Walking {
  Walking(WalkContext& context, bool recursive, const FileFound& onFile) {
    runOptions = {context.bare, recursive};
    walking = {&context, &onFile};
  }
  ~Walking() { walking = {nullptr, nullptr}; }
};

}  // namespace

bool WalkFor(WalkContext& context, const char* spec, bool recursive, const FileFound& onFile) {
  Walking walk(context, recursive, onFile);
  return WalkFileSpec(spec, HandOn);
}

void FinishPendingLines() { walking.context->lines.FinishPending(); }

void QueueText(const std::string& text) { walking.context->lines.AddText(false, text); }

void QueueWarning(const std::string& text) { walking.context->lines.AddText(true, text); }

size_t HeldDirectoriesOfTheWalk() {
  size_t& held = walking.context->heldDirectories;
  if (held == 0) held = HeldDirectoriesFor(HostFreeFileHandles());
  return held;
}
