// Directories read ahead of the walk, on threads of their own, once the walk
// finds its directories slow to read (their entries on the disk, not in
// memory): the subdirectories of each directory listed, and those below
// them, are read beforehand in the walk's order, several at once and a
// bounded way ahead, so that the walk's own reads find their entries in
// memory and the disk has many reads to serve at a time. Nothing read ahead
// is kept: the walk still reads every directory itself, in its own order.
#ifndef HASHTALLY_WALK_READ_AHEAD_H
#define HASHTALLY_WALK_READ_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

// Times one read of a directory by the walk, from its making to Stop: its
// wall-clock time, and while a slow window is being confirmed, whether the
// walk's thread waited in it.
class DirectoryReadTimer {
 public:
  DirectoryReadTimer();
  void Stop();
  uint32_t Milliseconds() const { return milliseconds; }
  bool Waited() const { return waited; }

 private:
  uint32_t start;
  long waitsBefore = 0;
  bool watching;
  uint32_t milliseconds = 0;
  bool waited = false;
};

// Tells how long the walk took to read the `entries` of one directory.
void ReadAheadNoteRead(const DirectoryReadTimer& timer, size_t entries);

// The walk has read `directory`, `path` below its top (each component
// followed by the separator; empty for the top), and will enter its
// `subdirectories`, NUL after each, next: once reading ahead has begun, they
// are read ahead, and the readers go on below them, unless they already
// read `directory` and went on from there.
void ReadAheadOf(HostDirectory directory, const std::string& path,
                 const std::string& subdirectories);

// Ends the threads that read ahead.
void StopReadingAhead();

#endif
