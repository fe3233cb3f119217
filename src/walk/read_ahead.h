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
#include <vector>

#include "host/host.h"

// Times one read of a directory by the walk, from its making to Stop: its
// wall-clock time, and, when `watchWaits`, whether the walk's thread waited
// in it.
class DirectoryReadTimer {
 public:
  explicit DirectoryReadTimer(bool watchWaits);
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

// The reading ahead of one walk: whether its reads are slow, and once they
// are, the threads that read ahead of it.
class ReadAhead {
 public:
  ReadAhead() = default;
  ~ReadAhead() { Stop(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts timing one read of a directory by the walk; while a slow window
  // is being confirmed, the timer watches whether the read waited.
  DirectoryReadTimer TimeRead() const { return DirectoryReadTimer(confirming > 0); }

  // Tells how long the walk took to read the `entries` of one directory.
  void NoteRead(const DirectoryReadTimer& timer, size_t entries);

  // The walk has read `directory`, `path` below its top (each component
  // followed by the separator; empty for the top), and will enter its
  // `subdirectories`, NUL after each, next: once reading ahead has begun,
  // they are read ahead, and the readers go on below them, unless they
  // already read `directory` and went on from there.
  void Of(HostDirectory directory, const std::string& path, const std::string& subdirectories);

  // Ends the threads that read ahead.
  void Stop();

  struct Readers;  // the threads and what waits for them

 private:
  void Begin();
  bool WalkReached(const std::string& path, std::vector<HostDirectory>* dropped);

  Readers* readers = nullptr;
  bool decided = false;  // whether reading ahead began, or never will
  unsigned windowCount = 0;
  uint32_t windowMilliseconds = 0;
  unsigned confirming = 0;  // reads left to confirm a slow window; 0: timing
  unsigned confirmedWaits = 0;
};

#endif
