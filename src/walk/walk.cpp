// The walk of one file specification: find its directory, announce it, and
// hand on each matching file with the directory it is in, held by a handle.
// The working directory never changes: files are opened relative to their
// directory's handle, so that the files of many directories can wait to be
// opened together. With -r the directories below follow, depth first, each
// opened relative to its parent.
#include "walk/walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/io_budget.h"
#include "walk/held_path.h"
#include "output/lines_in_order.h"
#include "walk/read_ahead.h"
#include "run/run_state.h"
#include "host/host.h"

namespace {

PathBuffer workSpec;
PathBuffer specDirectory;
std::string lastHeader;  // the directory of the last directory line; empty at start
PathBuffer specPattern;  // the last component of the specification, "*" for a directory

FileSink handOn = nullptr;  // the job's use of each file the walk finds

const char kDummy[] = "dummy";
// The longest specification that leaves room for the suffixes appended to it.
constexpr size_t kLongestSpec = kPathBufferSize - 10;

// Lines still pending for earlier files go out first, so that the listing
// stands complete when a message ends the run.
bool Fail(const char* message) {
  FinishPendingLines();
  std::fputs(message, stderr);
  return false;
}

bool FailUnreadable(const char* spec) {
  FinishPendingLines();
  std::fprintf(stderr, "\nError: Unable to read file/directory %s\n", spec);
  return false;
}

HANDLE FindFirst(const char* spec, WIN32_FIND_DATAA* record) {
  return OpenWithHandlesOfTheFilesInFlight([=] { return HostFindFirst(spec, record); },
                                           INVALID_HANDLE_VALUE);
}

HANDLE FindIn(HostDirectory directory, const char* pattern, WIN32_FIND_DATAA* record) {
  return OpenWithHandlesOfTheFilesInFlight(
      [=] { return HostFindFirstIn(directory, pattern, record); }, INVALID_HANDLE_VALUE);
}

HostDirectory OpenDirectory(HostDirectory parent, const char* name) {
  return OpenWithHandlesOfTheFilesInFlight([=] { return HostOpenDirectory(parent, name); },
                                           HostDirectory{nullptr});
}

// False for a specification that names something other than a directory:
// no directory handle is opened for it, and its search reuses the look-up.
bool MayBeDirectory(const char* spec) {
  DWORD attributes = GetFileAttributesA(spec);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

enum class Spelling { kDone, kTooLong, kGone };

// For a directory argument: the specification becomes the directory's
// absolute path, followed by the separator and a star. kTooLong when that
// text and the "dummy" appended later would not fit; kGone when the
// directory was removed right after it was opened.
Spelling SpellDirectorySpec(const char* spec) {
  PathBuffer current;
  DWORD length = HostDirectoryPath(spec, kPathBufferSize, current.text);
  if (length == 0) return Spelling::kGone;
  size_t needed = length + std::strlen(kHostDirectorySuffix) + std::strlen(kDummy);
  if (needed >= kPathBufferSize) return Spelling::kTooLong;
  std::memcpy(workSpec.text, current.text, length);
  std::strcpy(workSpec.text + length, kHostDirectorySuffix);
  return Spelling::kDone;
}

// Resolves the specification with "dummy" appended and keeps its directory,
// with the trailing separator, in specDirectory, and its last component in
// specPattern.
bool ResolveSpecDirectory() {
  std::strcat(workSpec.text, kDummy);
  char* finalComponent = nullptr;
  DWORD length = GetFullPathNameA(workSpec.text, kPathBufferSize, specDirectory.text, &finalComponent);
  if (length == 0 || length >= kPathBufferSize || finalComponent == nullptr) return false;
  size_t patternLength = std::strlen(finalComponent) - std::strlen(kDummy);
  std::memcpy(specPattern.text, finalComponent, patternLength);
  specPattern.text[patternLength] = '\0';
  *finalComponent = '\0';
  return true;
}

void AnnounceDirectory(const std::string& directory) {
  if (directory == lastHeader) return;
  if (!runOptions.bare) QueueText("\n[" + directory + "]\n");
  lastHeader = directory;
}

bool IsFile(const WIN32_FIND_DATAA& record) {
  return (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsSubdirectory(const WIN32_FIND_DATAA& record) {
  const char* name = record.cFileName;
  bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
  // Links and junctions are not entered: no loop can arise.
  return !IsFile(record) && (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !dots;
}

// The directory being listed, and its path below specDirectory, each with
// its trailing separator (the second empty in specDirectory itself). No
// limit on their length: a tree lists however deep it goes.
std::string treeDirectory;
std::string treeRelative;
std::string label;  // what a file is shown as, when it is not its bare name

uint64_t filesListed = 0;        // of the specification being walked
bool directoriesMissed = false;  // in the whole run

void BeginTree() {
  treeDirectory = specDirectory.text;
  treeRelative.clear();
  filesListed = 0;
}

// A file named by a path is opened by that path from the working directory:
// as written where no "." or ".." in it could lead elsewhere than the
// directory line says (fewer components for the kernel to look up), else by
// its full path, made here.
bool openByPath = false;
const char* pathAsWritten = nullptr;
std::string fullPath;

const char* NameToOpen(const char* name) {
  if (!openByPath) return name;
  if (pathAsWritten != nullptr) return pathAsWritten;
  fullPath.assign(specDirectory.text).append(name);
  return fullPath.c_str();
}

bool HasDotComponent(const char* path) {
  for (const char* start = path; *start != '\0';) {
    size_t length = std::strcspn(start, "/\\");
    bool dots = (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.');
    if (dots) return true;
    start += length;
    if (*start != '\0') ++start;
  }
  return false;
}

// With no directory lines, a file is shown by its path below specDirectory,
// so that a -u list checks from there.
const char* LabelOf(const char* name) {
  if (!runOptions.bare || treeRelative.empty()) return name;
  label.assign(treeRelative).append(name);
  return label.c_str();
}

// Goes through the entries of `search`, the first in `record`, and closes
// it: hands on the files, in `directory`, when `reportFiles` is set, under
// the directory line of treeDirectory, and appends the names of the
// subdirectories to be walked, each followed by a NUL, to `subdirectories`
// when it is not null. Returns the number of entries.
size_t ReadEntries(HANDLE search, WIN32_FIND_DATAA* record, HostDirectory directory,
                   bool reportFiles, std::string* subdirectories) {
  size_t entries = 0;
  do {
    ++entries;
    if (IsFile(*record)) {
      if (!reportFiles) continue;
      AnnounceDirectory(treeDirectory);
      handOn(directory, NameToOpen(record->cFileName), LabelOf(record->cFileName));
      ++filesListed;
    } else if (subdirectories != nullptr && IsSubdirectory(*record)) {
      subdirectories->append(record->cFileName, std::strlen(record->cFileName) + 1);
    }
  } while (HostFindNext(search, record));
  HostFindClose(search);
  return entries;
}

// The subdirectories of `directory` into `subdirectories`, and with
// `listFiles` its files as well. False when it cannot be read.
bool ReadDirectory(HostDirectory directory, bool listFiles, std::string* subdirectories) {
  WIN32_FIND_DATAA record;
  DirectoryReadTimer timer;
  HANDLE search = FindIn(directory, "*", &record);
  timer.Stop();
  if (search == INVALID_HANDLE_VALUE) return false;
  ReadAheadNoteRead(timer, ReadEntries(search, &record, directory, listFiles, subdirectories));
  return true;
}

// ---------------------------------------------------------------------------
// The directories below a specification's own (-r).

// One directory on the way down: the names of its subdirectories, NUL after
// each, the next one to walk, and where its paths end in the strings above.
// Its handle is in the walk's HeldPath.
struct Level {
  std::string subdirectories;
  size_t next;
  size_t directoryLength;
  size_t relativeLength;
};

// A directory that is not listed: its message follows the lines before it,
// and the run will end in failure.
void WarnMissed(const std::string& path) {
  QueueWarning("\nError: Unable to read directory " + path + "\n");
  directoriesMissed = true;
}

void AppendComponent(std::string* path, const char* name) {
  path->append(name);
  path->push_back(kHostSeparator);
}

// Lists `directory`, treeDirectory: its directory line first when
// `everyDirectory` is set, else before its first file that matches
// specPattern. False when it cannot be read.
bool ListTreeDirectory(HostDirectory directory, bool everyDirectory, std::string* subdirectories) {
  if (!ReadDirectory(directory, everyDirectory, subdirectories)) return false;
  if (everyDirectory) {
    AnnounceDirectory(treeDirectory);  // also without files
    return true;
  }
  WIN32_FIND_DATAA record;
  HANDLE matches = FindIn(directory, specPattern.text, &record);
  if (matches != INVALID_HANDLE_VALUE) ReadEntries(matches, &record, directory, true, nullptr);
  return true;
}

// Walks the directories below treeDirectory, held as `top`, whose
// subdirectories are `subdirectories`, depth first. No recursion: one small
// level per directory on the way down, whatever the depth, and no directory
// search stays open.
void WalkBelow(Held top, std::string subdirectories, bool everyDirectory) {
  ReadAheadOf(top.get(), std::string(), subdirectories);
  HeldPath path(specDirectory.text, std::move(top), HeldDirectoriesOfTheWalk(), OpenDirectory);
  std::vector<Level> levels;
  levels.push_back({std::move(subdirectories), 0, treeDirectory.size(), 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next >= level.subdirectories.size()) {
      levels.pop_back();
      path.Leave();
      continue;
    }
    const char* name = level.subdirectories.c_str() + level.next;
    level.next += std::strlen(name) + 1;
    treeDirectory.resize(level.directoryLength);
    treeRelative.resize(level.relativeLength);
    AppendComponent(&treeDirectory, name);
    AppendComponent(&treeRelative, name);
    HostDirectory parent = path.Deepest();
    Held directory(parent != nullptr ? OpenDirectory(parent, name) : nullptr);
    std::string below;
    if (directory.get() == nullptr || !ListTreeDirectory(directory.get(), everyDirectory, &below)) {
      WarnMissed(treeDirectory);
      continue;
    }
    ReadAheadOf(directory.get(), treeRelative, below);
    path.Enter(name, std::move(directory));
    levels.push_back({std::move(below), 0, treeDirectory.size(), treeRelative.size()});
  }
}

// Whether the directories below the specification's are walked: with -r,
// for a directory or a pattern.
bool Descends() { return runOptions.recursive && std::strpbrk(specPattern.text, "*?") != nullptr; }

// Where the directory part of `spec` ends, as written: after its last
// separator, or the colon of a drive.
size_t DirectoryPartLength(const char* spec) {
  size_t length = 0;
  for (size_t i = 0; spec[i] != '\0'; ++i) {
    if (spec[i] == '/' || spec[i] == '\\' || spec[i] == ':') length = i + 1;
  }
  return length;
}

// How a specification is listed when it walks no directories below.
enum class Place {
  kOpen,       // its directory is opened, and its files are opened in it by name
  kHere,       // it has no directory part: the working directory is its own
  kFullPaths,  // one file elsewhere, opened by its full path
};

// A file named by a path, or a pattern or file with no directory part, is
// listed without opening its directory: shell-expanded names then cost no
// directory each. Full paths stay within what every host opens.
Place PlaceOf(const char* spec, bool directoryArgument) {
  if (directoryArgument || Descends()) return Place::kOpen;
  if (DirectoryPartLength(spec) == 0) return Place::kHere;
  bool named = std::strpbrk(specPattern.text, "*?") == nullptr;
  bool fits = std::strlen(specDirectory.text) + std::strlen(specPattern.text) < MAX_PATH;
  return named && fits ? Place::kFullPaths : Place::kOpen;
}

// With -r, a pattern that matched nothing in its own directory, `directory`:
// false when it matches nothing below it either.
bool WalkBelowOnly(Held directory) {
  BeginTree();
  std::string subdirectories;
  if (!ReadDirectory(directory.get(), false, &subdirectories)) return false;
  WalkBelow(std::move(directory), std::move(subdirectories), false);
  return filesListed > 0;
}

// A specification whose directory could not be opened is looked for as
// written: when nothing matches, it cannot be read; when something does,
// its directory cannot be used.
bool FailOpening(const char* spec, bool resolved) {
  WIN32_FIND_DATAA record;
  HANDLE search = FindFirst(spec, &record);
  if (search == INVALID_HANDLE_VALUE) return FailUnreadable(spec);
  HostFindClose(search);
  return Fail(resolved ? "\nError: Unable to set current directory.\n"
                       : "\nError: Unable to parse path name.\n");
}

}  // namespace

bool WalkFileSpec(const char* spec, FileSink onFile) {
  if (std::strlen(spec) > kLongestSpec) return Fail("\nError: File specification too long\n");
  handOn = onFile;
  std::strcpy(workSpec.text, spec);

  Held directory(MayBeDirectory(spec) ? OpenDirectory(nullptr, spec) : nullptr);
  bool directoryArgument = directory.get() != nullptr;
  if (directoryArgument) {
    switch (SpellDirectorySpec(spec)) {
      case Spelling::kDone: break;
      case Spelling::kTooLong: return Fail("\nError: File specification too long\n");
      case Spelling::kGone: return FailUnreadable(spec);
    }
  }
  bool resolved = ResolveSpecDirectory();
  Place place = resolved ? PlaceOf(spec, directoryArgument) : Place::kOpen;
  if (place == Place::kOpen && !directoryArgument) {
    if (resolved) directory.Reset(OpenDirectory(nullptr, specDirectory.text));
    if (directory.get() == nullptr) return FailOpening(spec, resolved);
  }

  WIN32_FIND_DATAA record;
  HANDLE search = place == Place::kOpen ? FindIn(directory.get(), specPattern.text, &record)
                                        : FindFirst(spec, &record);
  if (search != INVALID_HANDLE_VALUE && !resolved) {
    HostFindClose(search);
    return Fail("\nError: Unable to parse path name.\n");
  }
  if (search == INVALID_HANDLE_VALUE) {
    // With -r a pattern may match only below its own directory.
    if (!runOptions.recursive || directoryArgument || !Descends() ||
        !WalkBelowOnly(std::move(directory))) {
      return FailUnreadable(spec);
    }
    return true;
  }

  AnnounceDirectory(specDirectory.text);
  BeginTree();
  // A directory's own search gives its subdirectories too; a pattern's
  // takes a search of its own.
  bool descends = Descends();
  std::string subdirectories;
  openByPath = place == Place::kFullPaths;
  // A list to check is named in its messages by the path it is opened by:
  // as written, or its full path.
  pathAsWritten = openByPath && !HasDotComponent(spec) ? spec : nullptr;
  ReadEntries(search, &record, directory.get(), true,
              descends && directoryArgument ? &subdirectories : nullptr);
  openByPath = false;
  if (descends) {
    if (directoryArgument || ReadDirectory(directory.get(), false, &subdirectories)) {
      WalkBelow(std::move(directory), std::move(subdirectories), directoryArgument);
    } else {
      WarnMissed(specDirectory.text);
    }
  }
  return true;
}

bool WalkMissedDirectories() { return directoriesMissed; }
