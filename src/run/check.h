// -c: checks the files named in digest lists and writes one result line per
// entry, "name: OK", "name: FAILED" or "name: FAILED open or read".
#ifndef HASHTALLY_RUN_CHECK_H
#define HASHTALLY_RUN_CHECK_H

#include "host/host.h"

struct LaneEngine;

// How the files are hashed, as for a listing: with `workers` threads side by
// side, or with none in one stream.
void StartChecks(unsigned workers, const LaneEngine& engine);

// Checks the list `name` in `directory` (null: a path from the working
// directory), as the walk found it; the names in it are opened from the
// working directory. Each list's summary follows its results; a list that
// cannot be opened or read is named with the reason, and the others are
// still checked.
void CheckList(HostDirectory directory, const char* name, const char* label);

// Takes an argument the walk would not: a lone "-", standard input read as
// a list, and a name without wildcards that reaches nothing (named with the
// reason, as a list that cannot be opened). False when it is the walk's.
bool CheckArgument(const char* argument);

// Writes what is still pending and returns the exit status: 0 when every
// list passed (see FinishListTally), 1 otherwise.
int FinishChecks();

#endif
