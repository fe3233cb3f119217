/*
 * Counts holds on directories atomically, without a lock, passing over null.
 */
#include "host/held.h"

HostDirectory HostHoldDirectory(HostDirectory directory) {
  if (directory != nullptr) {
    static_cast<HeldCount*>(directory)->holds.fetch_add(1, std::memory_order_relaxed);
  }
  return directory;
}

void HostReleaseDirectory(HostDirectory directory) {
  HeldCount* held = static_cast<HeldCount*>(directory);
  // fetch_sub returns the old count, so 1 means the last hold; acq_rel orders other threads' uses
  // before the forgetting.
  if (held != nullptr && held->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ForgetHeldDirectory(directory);
  }
}
