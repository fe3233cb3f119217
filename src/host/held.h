// Directories the host hands out held, on every platform: each begins with
// the count of its holds, given back from any thread; the last hold given
// back has the platform forget the directory. Only src/host/ includes it.
#ifndef HASHTALLY_HOST_HELD_H
#define HASHTALLY_HOST_HELD_H

#include <atomic>

#include "host/host.h"

struct HeldCount {
  std::atomic<unsigned> holds{1};
};

// A held directory as the platform's record, from the handle that stands for it.
template <typename Record>
Record* HeldRecord(HostDirectory directory) {
  return static_cast<Record*>(static_cast<HeldCount*>(directory));
}

// The handle that stands for the platform's record of a held directory.
inline HostDirectory HeldHandle(HeldCount* record) { return record; }

// Closes what the platform keeps of a directory whose last hold is given back,
// and frees its record.
void ForgetHeldDirectory(HostDirectory directory);

#endif
