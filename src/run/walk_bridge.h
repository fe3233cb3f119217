// The walk of a file specification for a job. The walk (src/walk) reaches
// the run's side of it through the globals declared below, set while it
// runs: the one writable state of the front end outside src/walk. Once the
// walk takes a WalkContext, `recursive` and the sink as parameters, this
// file goes.
#ifndef HASHTALLY_RUN_WALK_BRIDGE_H
#define HASHTALLY_RUN_WALK_BRIDGE_H

#include <cstddef>
#include <functional>
#include <string>

#include "host/host.h"

class LinesInOrder;

// Receives each file a walk finds: `name` in `directory`, as held (null:
// `name` is a path from the working directory), shown as `label`.
using FileFound = std::function<void(HostDirectory directory, const char* name, const char* label)>;

// The run's side of every walk of a job.
struct WalkContext {
  // The directory lines and the warnings of directories that could not be
  // read go in order with the files' lines; the lines pending are written
  // before a message that ends the run, and before an open that found no
  // handle free is tried again.
  LinesInOrder& lines;
  // No directory lines; a file below the specification's directory is shown
  // by its path from there.
  bool bare;
  // The walk's share of directory handles, decided at its first descent; 0
  // until then.
  size_t heldDirectories;
};

// Hands every file `spec` (a file, a pattern or a directory) matches to
// `onFile`, under its directory line; with `recursive`, those in the
// directories below too. On failure the message is already on standard
// error and the caller ends the run.
bool WalkFor(WalkContext& context, const char* spec, bool recursive, const FileFound& onFile);

// ---------------------------------------------------------------------------
// Bridge: what walk.cpp reads and calls, of the walk under way.

struct WalkSwitches {
  bool bare;
  bool recursive;
};
extern WalkSwitches runOptions;

// LinesInOrder::FinishPending, AddText and AddText as a warning.
void FinishPendingLines();
void QueueText(const std::string& text);
void QueueWarning(const std::string& text);

// Directory handles the walk keeps on its way down (see HeldDirectoriesFor),
// decided at the first call.
size_t HeldDirectoriesOfTheWalk();

// Runs `open`, a host call that returns `failed` when it opened nothing. One
// that found no file handle or memory free is made once more after every
// file in flight is done: they give theirs back.
template <typename Open, typename Result>
Result OpenWithHandlesOfTheFilesInFlight(Open open, Result failed) {
  Result result = open();
  if (result != failed || !HostOutOfResources()) return result;
  FinishPendingLines();
  return open();
}

#endif
