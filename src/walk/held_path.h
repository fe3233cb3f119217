// The directories on the walk's way down (-r), from the one it starts in to
// the one it is in, each held by a handle while the walk's share of the file
// handles allows. When one more would pass that share, the handle least
// recently used is given back: on a way down, the highest one. A directory
// given back is opened again when the walk needs it, from the nearest one
// above it still held, or from the top by its path, so that a tree of any
// depth is walked under any limit on file handles.
#ifndef HASHTALLY_WALK_HELD_PATH_H
#define HASHTALLY_WALK_HELD_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

// A directory handle given back when the holder goes out of scope.
class Held {
 public:
  explicit Held(HostDirectory directory = nullptr) : directory(directory) {}
  ~Held() { HostReleaseDirectory(directory); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : directory(other.directory) { other.directory = nullptr; }
  HostDirectory get() const { return directory; }
  void Reset(HostDirectory replacement = nullptr) {
    HostReleaseDirectory(directory);
    directory = replacement;
  }

 private:
  HostDirectory directory;
};

// Opens the directory `name` in `parent` (null: a path from the working
// directory), held once, for `context`; null when it cannot be opened.
struct DirectoryOpener {
  HostDirectory (*open)(void* context, HostDirectory parent, const char* name);
  void* context;
  HostDirectory operator()(HostDirectory parent, const char* name) const {
    return open(context, parent, name);
  }
};

class HeldPath {
 public:
  // Starts at `top`, the directory at the path `topPath`, keeping at most
  // `share` handles (at least one), opened again through `open`.
  HeldPath(const char* topPath, Held top, size_t share, DirectoryOpener open);

  // The handle of the deepest directory, opened again when it was given
  // back; null when a directory on the way can no longer be opened.
  HostDirectory Deepest();
  // Goes down into the directory `name` of the deepest one, held by `handle`.
  void Enter(const char* name, Held handle);
  // Goes back up to the directory above the deepest.
  void Leave() { levels.pop_back(); }
  // The handles held now.
  size_t HandlesHeld() const;
  // Gives back the handle least recently used, the highest held, for a
  // file or directory that found none free; false when none is. The deepest
  // directory, which the walk is in, is pinned, and so is the one a
  // directory below is being opened again from.
  bool GiveBackOne();

 private:
  struct Level {
    std::string name;  // in the directory above; empty for the top
    Held handle;
  };
  void KeepWithinShare(size_t kept);

  std::string topPath;
  std::vector<Level> levels;
  size_t share;
  DirectoryOpener open;
  size_t openingFrom = SIZE_MAX;  // the level in use by an open, if any
};

#endif
