// -c: checks the files named in digest lists and writes one result line per
// entry, "name: OK", "name: FAILED" or "name: FAILED open or read".
#ifndef HASHTALLY_FRONTEND_CHECK_H
#define HASHTALLY_FRONTEND_CHECK_H

#include "host/host.h"

struct LaneEngine;

// How the files are hashed, as for a listing: with `workers` threads side by
// side, or with none in one stream.
void StartChecks(unsigned workers, const LaneEngine& engine);

// Checks the list `name` in `directory` (null: a path from the working
// directory), as the walk found it; the names in it are opened from the
// working directory. After a list that could not be read the message is on
// standard error, every later call does nothing and ListFailed() is true:
// the run ends.
void CheckList(HostDirectory directory, const char* name, const char* label);
bool ListFailed();

// Writes the warnings on standard error (mismatches, unreadable files,
// improper lines) and returns the exit status: 0 when every entry matched,
// 1 otherwise or when a list had no entry at all.
int FinishChecks();

#endif
