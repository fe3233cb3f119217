// The walk of one file specification: find its directory, announce it, enter
// it so that files open by their bare names, report each matching file and
// return to the start directory. With -r the directories below it follow,
// depth first.
#include "frontend/walk.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "digest/files_in_flight.h"
#include "frontend/report.h"
#include "frontend/run_state.h"
#include "host/host.h"

namespace {

PathBuffer workSpec;
PathBuffer specDirectory;
PathBuffer lastHeader;  // the directory of the last directory line; empty at start
PathBuffer specPattern;  // the last component of the specification, "*" for a directory

const char kDummy[] = "dummy";
// The longest specification that leaves room for the suffixes appended to it.
constexpr size_t kLongestSpec = kPathBufferSize - 10;

// Lines still pending for earlier files go out first, so that the listing
// stands complete when a message ends the run.
bool Fail(const char* message) {
  FinishPendingReports();
  std::fputs(message, stderr);
  return false;
}

bool FailUnreadable(const char* spec) {
  FinishPendingReports();
  std::fprintf(stderr, "\nError: Unable to read file/directory %s\n", spec);
  return false;
}

// A search that found no file handle or memory free: the files in flight
// hold them, and give them back first.
HANDLE FindFirst(const char* spec, WIN32_FIND_DATAA* record) {
  HANDLE search = FindFirstFileA(spec, record);
  if (search != INVALID_HANDLE_VALUE || !HostOutOfResources()) return search;
  FinishPendingReports();
  return FindFirstFileA(spec, record);
}

// Every change of the working directory comes after the opens of the files
// reported before it.
BOOL EnterDirectory(const char* path) {
  OpenPendingFiles();
  return SetCurrentDirectoryA(path);
}

// False for a specification that names something other than a directory:
// no directory is entered for it, so the files reported before it need not
// be opened first, and its search reuses the look-up.
bool MayBeDirectory(const char* spec) {
  DWORD attributes = GetFileAttributesA(spec);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

enum class Spelling { kDone, kTooLong, kGone };

// After a directory argument was entered: the working directory becomes the
// specification, followed by the separator and a star. kTooLong when that
// text and the "dummy" appended later would not fit; kGone when the directory
// was removed right after it was entered.
Spelling SpellDirectorySpec() {
  PathBuffer current;
  DWORD length = GetCurrentDirectoryA(kPathBufferSize, current.text);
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

void AnnounceDirectory(const char* directory) {
  if (std::strcmp(directory, lastHeader.text) == 0) return;
  if (!runOptions.bare) {
    char line[kPathBufferSize + 8];
    std::snprintf(line, sizeof line, "\n[%s]\n", directory);
    ReportText(line);
  }
  std::strcpy(lastHeader.text, directory);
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

// The directory being listed and its path below specDirectory, each with
// its trailing separator (the second empty in specDirectory itself).
PathBuffer treeDirectory;
PathBuffer treeRelative;
// What a file is shown as: its name, or with no directory lines its path
// below specDirectory, so that a -u list checks from there.
char label[kPathBufferSize + MAX_PATH];
static_assert(sizeof label <= FilesInFlight::kLongestLabel + 1, "labels fit the files in flight");

uint64_t filesListed = 0;        // of the specification being walked
bool directoriesMissed = false;  // in the whole run

void BeginTree() {
  std::strcpy(treeDirectory.text, specDirectory.text);
  treeRelative.text[0] = '\0';
  filesListed = 0;
}

// Files of a specification listed without entering its directory are
// opened by their full paths, made here.
bool openByFullPath = false;
char fullPath[kPathBufferSize + MAX_PATH];

const char* NameToOpen(const char* name) {
  if (!openByFullPath) return name;
  std::snprintf(fullPath, sizeof fullPath, "%s%s", specDirectory.text, name);
  return fullPath;
}

const char* LabelOf(const char* name) {
  if (!runOptions.bare || treeRelative.text[0] == '\0') return name;
  std::snprintf(label, sizeof label, "%s%s", treeRelative.text, name);
  return label;
}

// Goes through the entries of `search`, the first in `record`, and closes
// it: reports the files when `reportFiles` is set, under the directory line
// of treeDirectory, and appends the names of the subdirectories to be
// entered, each followed by a NUL, to `subdirectories` when it is not null.
void ReadEntries(HANDLE search, WIN32_FIND_DATAA* record, bool reportFiles,
                 std::string* subdirectories, bool alone = false) {
  do {
    if (IsFile(*record)) {
      if (!reportFiles) continue;
      AnnounceDirectory(treeDirectory.text);
      ReportFile(NameToOpen(record->cFileName), LabelOf(record->cFileName), alone);
      ++filesListed;
    } else if (subdirectories != nullptr && IsSubdirectory(*record)) {
      subdirectories->append(record->cFileName, std::strlen(record->cFileName) + 1);
    }
  } while (FindNextFileA(search, record));
  FindClose(search);
}

// The subdirectories of the working directory into `subdirectories`, and
// with `listFiles` its files as well. False when it cannot be read.
bool ReadWorkingDirectory(bool listFiles, std::string* subdirectories) {
  WIN32_FIND_DATAA record;
  HANDLE search = FindFirst("*", &record);
  if (search == INVALID_HANDLE_VALUE) return false;
  ReadEntries(search, &record, listFiles, subdirectories);
  return true;
}

// ---------------------------------------------------------------------------
// The directories below a specification's own (-r).

// One directory on the way down: the names of its subdirectories, NUL after
// each, the next one to enter, and where its paths end in the buffers above.
struct Level {
  std::string subdirectories;
  size_t next;
  size_t directoryLength;
  size_t relativeLength;
};

// A directory that is not listed: its message follows the lines before it,
// and the run will end in failure.
void WarnMissed(const char* format, const char* parent, const char* name) {
  std::string path = std::string(parent) + name;
  if (*name != '\0') path += kHostSeparator;
  std::string message(path.size() + std::strlen(format), '\0');
  message.resize(std::snprintf(&message[0], message.size(), format, path.c_str()));
  ReportWarning(message.c_str());
  directoriesMissed = true;
}

const char kUnreadable[] = "\nError: Unable to read directory %s\n";
const char kTooLong[] = "\nError: Path too long for directory %s\n";

void AppendComponent(PathBuffer* path, size_t length, const char* name, size_t nameLength) {
  std::memcpy(path->text + length, name, nameLength);
  path->text[length + nameLength] = kHostSeparator;
  path->text[length + nameLength + 1] = '\0';
}

// Appends `name` and a separator to both tree paths. False when the
// directory's path, with the "*" of its search and the "dummy" of a
// specification, would not fit a PathBuffer, or is too long for the host.
bool DescendInto(const char* name) {
  size_t directoryLength = std::strlen(treeDirectory.text);
  size_t nameLength = std::strlen(name);
  size_t length = directoryLength + nameLength + 1;
  if (length + 1 + std::strlen(kDummy) >= kPathBufferSize || length > kHostLongestDirectory) {
    return false;
  }
  AppendComponent(&treeDirectory, directoryLength, name, nameLength);
  AppendComponent(&treeRelative, std::strlen(treeRelative.text), name, nameLength);
  return true;
}

// Lists the working directory, treeDirectory: its directory line first
// when `everyDirectory` is set, else before its first file that matches
// specPattern. False when it cannot be read.
bool ListTreeDirectory(bool everyDirectory, std::string* subdirectories) {
  if (!ReadWorkingDirectory(everyDirectory, subdirectories)) return false;
  if (everyDirectory) {
    AnnounceDirectory(treeDirectory.text);  // also without files
    return true;
  }
  WIN32_FIND_DATAA record;
  HANDLE matches = FindFirst(specPattern.text, &record);
  if (matches != INVALID_HANDLE_VALUE) ReadEntries(matches, &record, true, nullptr);
  return true;
}

// Walks the directories below treeDirectory, whose subdirectories are
// `top`, depth first. No recursion: one small level per directory on the
// way down, whatever the depth, and no directory search stays open.
void WalkBelow(std::string top, bool everyDirectory) {
  std::vector<Level> levels;
  levels.push_back({std::move(top), 0, std::strlen(treeDirectory.text), 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next >= level.subdirectories.size()) {
      levels.pop_back();
      continue;
    }
    const char* name = level.subdirectories.c_str() + level.next;
    level.next += std::strlen(name) + 1;
    treeDirectory.text[level.directoryLength] = '\0';
    treeRelative.text[level.relativeLength] = '\0';
    if (!DescendInto(name)) {
      WarnMissed(kTooLong, treeDirectory.text, name);
      continue;
    }
    std::string subdirectories;
    if (!EnterDirectory(treeDirectory.text) ||
        !ListTreeDirectory(everyDirectory, &subdirectories)) {
      WarnMissed(kUnreadable, treeDirectory.text, "");
      continue;
    }
    levels.push_back({std::move(subdirectories), 0, std::strlen(treeDirectory.text),
                      std::strlen(treeRelative.text)});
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

// The directory part, as written, of the last specification listed without
// a change of directory, while its files may still wait to be opened. Files
// of one directory are opened together, as those of a directory listed; a
// specification elsewhere has them opened before it is looked at, as a
// change of directory would.
std::string waitingDirectoryPart;
bool filesMayWait = false;

void OpenFilesOfOtherDirectories(const char* spec) {
  size_t length = DirectoryPartLength(spec);
  if (!filesMayWait || waitingDirectoryPart.compare(0, std::string::npos, spec, length) != 0) {
    OpenPendingFiles();
  }
  filesMayWait = false;
}

void LetFilesWait(const char* spec) {
  waitingDirectoryPart.assign(spec, DirectoryPartLength(spec));
  filesMayWait = true;
}

// How a specification is listed when it walks no directories below.
enum class Place {
  kEnter,      // its directory is entered, and its files are opened by name
  kHere,       // it has no directory part: the working directory is its own
  kFullPaths,  // one file elsewhere, opened by its full path
};

// A file named by a path, or a pattern or file with no directory part, is
// listed without a change of directory: shell-expanded names then cost none
// each, and their files are opened together. Full paths stay within what
// every host opens.
Place PlaceOf(const char* spec, bool directoryArgument) {
  if (directoryArgument || Descends()) return Place::kEnter;
  if (DirectoryPartLength(spec) == 0) return Place::kHere;
  bool named = std::strpbrk(specPattern.text, "*?") == nullptr;
  bool fits = std::strlen(specDirectory.text) + std::strlen(specPattern.text) < MAX_PATH;
  return named && fits ? Place::kFullPaths : Place::kEnter;
}

// With -r, a pattern that matched nothing in its own directory, the working
// directory now: false when it matches nothing below it either.
bool WalkBelowOnly() {
  BeginTree();
  std::string subdirectories;
  if (!ReadWorkingDirectory(false, &subdirectories)) return false;
  WalkBelow(std::move(subdirectories), false);
  return filesListed > 0;
}

}  // namespace

bool WalkFileSpec(const char* spec) {
  if (std::strlen(spec) > kLongestSpec) return Fail("\nError: File specification too long\n");
  std::strcpy(workSpec.text, spec);
  OpenFilesOfOtherDirectories(spec);

  bool directoryArgument = MayBeDirectory(workSpec.text) && EnterDirectory(workSpec.text) != 0;
  if (directoryArgument) {
    switch (SpellDirectorySpec()) {
      case Spelling::kDone: break;
      case Spelling::kTooLong: return Fail("\nError: File specification too long\n");
      case Spelling::kGone: return FailUnreadable(spec);
    }
  }

  WIN32_FIND_DATAA record;
  HANDLE search = FindFirst(workSpec.text, &record);
  if (search == INVALID_HANDLE_VALUE) {
    // With -r a pattern may match only below its own directory.
    if (!runOptions.recursive || directoryArgument || !ResolveSpecDirectory() || !Descends() ||
        !EnterDirectory(specDirectory.text) || !WalkBelowOnly()) {
      return FailUnreadable(spec);
    }
    EnterDirectory(startDirectory.text);
    return true;
  }

  const char* failure = nullptr;
  bool resolved = ResolveSpecDirectory();
  Place place = resolved ? PlaceOf(spec, directoryArgument) : Place::kEnter;
  bool stayHere = place != Place::kEnter;
  if (!resolved) {
    failure = "\nError: Unable to parse path name.\n";
  } else if (!stayHere && !EnterDirectory(specDirectory.text)) {
    failure = "\nError: Unable to set current directory.\n";
  }
  if (failure != nullptr) {
    FindClose(search);
    return Fail(failure);
  }

  AnnounceDirectory(specDirectory.text);
  BeginTree();
  // A directory's own search gives its subdirectories too; a pattern's
  // takes a search of its own.
  bool descends = Descends();
  std::string subdirectories;
  // A file named alone has no other to be opened with, unless the files of
  // the next arguments join it in the same directory.
  bool named = !directoryArgument && std::strpbrk(specPattern.text, "*?") == nullptr && !stayHere;
  openByFullPath = place == Place::kFullPaths;
  ReadEntries(search, &record, true, descends && directoryArgument ? &subdirectories : nullptr,
              named);
  openByFullPath = false;
  if (descends) {
    if (directoryArgument || ReadWorkingDirectory(false, &subdirectories)) {
      WalkBelow(std::move(subdirectories), directoryArgument);
    } else {
      WarnMissed(kUnreadable, specDirectory.text, "");
    }
  }
  if (stayHere) {
    LetFilesWait(spec);
  } else {
    EnterDirectory(startDirectory.text);
  }
  return true;
}

bool WalkMissedDirectories() { return directoriesMissed; }
