// Expansion of file specifications into the files they match.
#ifndef HASHTALLY_WALK_WALK_H
#define HASHTALLY_WALK_WALK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"
#include "walk/held_path.h"
#include "walk/read_ahead.h"

class LinesInOrder;

// Receives each file a walk finds: `name` in `directory`, as held (null:
// `name` is a path from the working directory), shown as `label`.
using FileFound = std::function<void(HostDirectory directory, const char* name, const char* label)>;

// The walk of a job's file specifications, one after another, each with its
// directory line when it differs from the last one written.
class Walk {
 public:
  // Directory lines, and the warnings of directories that could not be
  // read, go in order with the files' lines in `lines`, which writes the
  // lines pending before a message that ends the run, and before an open
  // that found no handle free is tried again. Relative specifications start
  // at `workingDirectory`, the working directory's path as
  // HostWorkingDirectory gives it. With `bare` there are no directory
  // lines, and a file below a specification's own directory is shown by its
  // path from there.
  Walk(LinesInOrder& lines, std::string workingDirectory, bool bare);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Hands every file that `spec` (a file, a pattern or a directory) matches
  // to `onFile`, under its directory line; with `recursive`, those in the
  // directories below too. On failure the message is already on standard
  // error and the caller ends the run.
  bool FileSpec(const char* spec, bool recursive, const FileFound& onFile);

  // True when, with -r, a directory below a specification could not be
  // read: its message is on standard error, and the listing is incomplete.
  bool MissedDirectories() const { return directoriesMissed; }

  // Ends the threads that read directories ahead of the walk (so does the
  // end of the walk).
  void StopReadingAhead() { readAhead.Stop(); }

 private:
  enum class Place { kOpen, kHere, kFullPaths };
  enum class Spelling { kDone, kTooLong, kGone };

  static bool GiveBackOne(void* walk);
  template <typename Open, typename Result>
  Result WithRoomForHandles(Open open, Result failed);
  bool Read(HostDirectory directory, const char* spec, HostEntries* entries);
  HostDirectory OpenDirectory(HostDirectory parent, const char* name);
  static HostDirectory Reopen(void* walk, HostDirectory parent, const char* name);
  bool Fail(const char* message);
  bool FailUnreadable(const char* spec);
  size_t HeldDirectories();
  Spelling SpellDirectorySpec(const char* spec, std::string* workSpec);
  bool ResolveSpecDirectory(std::string workSpec);
  bool SearchAsWritten(const char* spec, HostEntries* entries);
  bool FailOpening(const char* spec, bool matched);
  bool Descends() const;
  Place PlaceOf(const char* spec, bool directoryArgument) const;
  void AnnounceDirectory(const std::string& directory);
  const char* NameToOpen(const char* name);
  const char* LabelOf(const char* name);
  void BeginTree();
  void HandOn(const HostEntries& entries, HostDirectory directory, bool reportFiles,
              std::string* subdirectories);
  bool ReadDirectory(HostDirectory directory, bool listFiles, std::string* subdirectories);
  bool ListTreeDirectory(HostDirectory directory, bool everyDirectory,
                         std::string* subdirectories);
  void WarnMissed(const std::string& path);
  void WalkTree(Held top, std::string subdirectories, bool everyDirectory);
  bool WalkBelowOnly(Held directory);

  LinesInOrder& lines;
  const std::string workingDirectory;
  const bool bare;
  // Of the specification being walked: with -r, and where its files go.
  bool recursive = false;
  const FileFound* onFile = nullptr;
  std::string lastHeader;  // the directory of the last directory line; empty at start
  // The directory handles the walk keeps on its way down, decided at its
  // first descent; 0 until then.
  size_t heldDirectories = 0;
  // The directories held on the way down of the tree being walked; null
  // between trees.
  HeldPath* path = nullptr;

  // The specification being walked: its full path with "dummy" appended,
  // made and cut into its directory, with the trailing separator, and its
  // last component ("*" for a directory). `resolved` when the full path
  // fits the program's paths.
  std::string specDirectory;
  std::string specPattern;
  bool resolved = false;

  // The directory being listed, and its path below specDirectory, each with
  // its trailing separator (the second empty in specDirectory itself). No
  // limit on their length: a tree lists however deep it goes.
  std::string treeDirectory;
  std::string treeRelative;
  std::string label;  // what a file is shown as, when it is not its bare name

  // A file named by a path is opened by that path from the working
  // directory: as written where no "." or ".." in it could lead elsewhere
  // than the directory line says (fewer components for the kernel to look
  // up), else by its full path, made here.
  bool openByPath = false;
  const char* pathAsWritten = nullptr;
  std::string fullPath;

  uint64_t filesListed = 0;        // of the specification being walked
  bool directoriesMissed = false;  // in the whole run

  ReadAhead readAhead;
};

#endif
