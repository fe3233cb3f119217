// -c: checks the files named in digest lists and writes one result line per
// entry, "name: OK", "name: FAILED" or "name: FAILED open or read".
#ifndef HASHTALLY_FRONTEND_CHECK_H
#define HASHTALLY_FRONTEND_CHECK_H

struct Md5LaneEngine;

// How the files are hashed, as for a listing: with `workers` threads side by
// side, or with none in one stream.
void StartChecks(unsigned workers, const Md5LaneEngine& engine);

// Checks the list `name`, opened in the working directory (where the walk
// found it); the names in it are opened from the start directory. After a
// list that could not be read the message is on standard error, every later
// call does nothing and ListFailed() is true: the run ends.
void CheckList(const char* name);
bool ListFailed();

// Writes every result still pending and adds the hashing time to the run's
// totals.
void FinishPendingChecks();

// Opens the files of the lists that still wait to be opened.
void OpenPendingChecks();

// Ends the workers, once every result is written.
void StopChecks();

// Writes the warnings on standard error (mismatches, unreadable files,
// improper lines) and returns the exit status: 0 when every entry matched,
// 1 otherwise or when a list had no entry at all.
int FinishChecks();

#endif
