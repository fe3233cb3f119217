/*
 * Keeps a stack of directory levels whose names stay while their handles come and go. Entering a
 * level closes handles from the top down until the share is met, and asking for the deepest
 * reopens the missing ones in turn, each through its parent.
 */
#include "walk/held_path.h"

#include <algorithm>
#include <utility>

HeldPath::HeldPath(const char* topPath, Held top, size_t share, DirectoryOpener open)
    : topPath(topPath), share(std::max<size_t>(1, share)), open(open) {
  // The top has no name here because it is reopened by `topPath`.
  levels.push_back({std::string(), std::move(top)});
}

size_t HeldPath::HandlesHeld() const {
  size_t held = 0;
  for (const Level& level : levels) held += level.handle.get() != nullptr ? 1 : 0;
  return held;
}

// Gives back the handles of the highest levels held beyond the share; the
// level `kept` stays held.
void HeldPath::KeepWithinShare(size_t kept) {
  size_t held = HandlesHeld();
  for (size_t i = 0; held > share && i < levels.size(); ++i) {
    if (i == kept || levels[i].handle.get() == nullptr) continue;
    levels[i].handle.Reset();
    --held;
  }
}

bool HeldPath::GiveBackOne() {
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    if (i == openingFrom || levels[i].handle.get() == nullptr) continue;
    levels[i].handle.Reset();
    return true;
  }
  return false;
}

HostDirectory HeldPath::Deepest() {
  size_t deepest = levels.size() - 1;
  if (levels[deepest].handle.get() != nullptr) return levels[deepest].handle.get();
  size_t held = deepest;
  while (held > 0 && levels[held].handle.get() == nullptr) --held;
  if (levels[held].handle.get() == nullptr) {
    levels[held].handle.Reset(open(nullptr, topPath.c_str()));
    if (levels[held].handle.get() == nullptr) return nullptr;
  }
  // With a share of 2 and only level 0 of 0 to 3 held, this gives back 0, then 1, and ends holding
  // 2 and 3.
  for (size_t i = held; i < deepest; ++i) {
    // Marks the parent so that a GiveBackOne made during the open cannot close it.
    openingFrom = i;
    levels[i + 1].handle.Reset(open(levels[i].handle.get(), levels[i + 1].name.c_str()));
    openingFrom = SIZE_MAX;
    if (levels[i + 1].handle.get() == nullptr) return nullptr;
    KeepWithinShare(i + 1);
  }
  return levels[deepest].handle.get();
}

void HeldPath::Enter(const char* name, Held handle) {
  levels.push_back({name, std::move(handle)});
  KeepWithinShare(levels.size() - 1);
}
