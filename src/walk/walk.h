// Expansion of one file specification into the files it matches.
#ifndef HASHTALLY_WALK_WALK_H
#define HASHTALLY_WALK_WALK_H

#include "host/host.h"

// What the run does with each file the walk finds: `name` in `directory`, as
// held (null: `name` is a path from the working directory), shown as `label`.
using FileSink = void (*)(HostDirectory directory, const char* name, const char* label);

// Hands every file that `spec` (a file, a pattern or a directory) matches to
// `onFile`, under its directory line. On failure the message is already on
// standard error and the caller ends the run.
bool WalkFileSpec(const char* spec, FileSink onFile);

// True when, with -r, a directory below a specification could not be read:
// its message is on standard error, and the listing is incomplete.
bool WalkMissedDirectories();

#endif
