// Directories read ahead of the walk, on threads of their own, once the walk
// finds its directories slow to read (their entries on the disk, not in
// memory): the subdirectories of each directory listed are read beforehand,
// several at once, so that the walk's own reads find their entries in memory
// and the disk has many reads to serve at a time. Nothing read ahead is
// kept: the walk still reads every directory itself, in its own order.
#ifndef HASHTALLY_FRONTEND_READ_AHEAD_H
#define HASHTALLY_FRONTEND_READ_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

// Tells how long the walk took to read the `entries` of one directory.
void ReadAheadNoteRead(uint32_t milliseconds, size_t entries);

// The subdirectories of `directory`, NUL after each, that the walk will enter
// next, the first first: read ahead once reading ahead has begun.
void ReadAheadOf(HostDirectory directory, const std::string& subdirectories);

// Ends the threads that read ahead.
void StopReadingAhead();

#endif
