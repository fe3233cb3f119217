// Expansion of one file specification into the files it matches.
#ifndef HASHTALLY_FRONTEND_WALK_H
#define HASHTALLY_FRONTEND_WALK_H

// Reports every file that `spec` (a file, a pattern or a directory) matches,
// under its directory line. On failure the message is already on standard
// error and the caller ends the run.
bool WalkFileSpec(const char* spec);

// True when, with -r, a directory below a specification could not be read or
// entered, or its path was too long: its message is on standard error, and
// the listing is incomplete.
bool WalkMissedDirectories();

#endif
