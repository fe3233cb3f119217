// The walk of one file specification: find its directory, announce it, enter
// it so that files open by their bare names, report each matching file and
// return to the start directory. With -r the directories below it follow,
// depth first.
#include "frontend/walk.h"

#include <cstdio>
#include <cstring>
#include <string>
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

void ReportMatches(HANDLE search, WIN32_FIND_DATAA* record) {
  do {
    if (IsFile(*record)) ReportFile(record->cFileName, record->cFileName);
  } while (FindNextFileA(search, record));
}

// ---------------------------------------------------------------------------
// The directories below a specification's own (-r).

// The directory being walked and its path below specDirectory, each with
// its trailing separator (the second empty at the top).
PathBuffer treeDirectory;
PathBuffer treeRelative;
// What a file is shown as: its name, or with no directory lines its path
// below specDirectory, so that a -u list checks from there.
char label[kPathBufferSize + MAX_PATH];
static_assert(sizeof label <= FilesInFlight::kLongestLabel + 1, "labels fit the files in flight");

uint64_t filesBelow = 0;        // of the specification being walked
bool directoriesMissed = false;  // in the whole run

// One directory on the way down: the search for its subdirectories, the
// entry it returned last, and where its paths end in the buffers above.
struct Level {
  HANDLE search;
  WIN32_FIND_DATAA record;
  bool recordTaken;
  size_t directoryLength;
  size_t relativeLength;
};

bool IsSubdirectory(const WIN32_FIND_DATAA& record) {
  const char* name = record.cFileName;
  bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
  // Links and junctions are not entered: no loop can arise.
  return !IsFile(record) && (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !dots;
}

bool NextSubdirectory(Level* level) {
  do {
    if (level->recordTaken && !FindNextFileA(level->search, &level->record)) return false;
    level->recordTaken = true;
  } while (!IsSubdirectory(level->record));
  return true;
}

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

// Appends `name` and a separator to both tree paths. False when the
// directory's path, with the "*" of its search and the "dummy" of a
// specification, would not fit a PathBuffer, or is too long for the host.
bool DescendInto(const char* name) {
  size_t directoryLength = std::strlen(treeDirectory.text);
  size_t relativeLength = std::strlen(treeRelative.text);
  size_t nameLength = std::strlen(name);
  size_t length = directoryLength + nameLength + 1;
  if (length + 1 + std::strlen(kDummy) >= kPathBufferSize || length > kHostLongestDirectory) {
    return false;
  }
  char* end = treeDirectory.text + directoryLength;
  std::memcpy(end, name, nameLength);
  end[nameLength] = kHostSeparator;
  end[nameLength + 1] = '\0';
  end = treeRelative.text + relativeLength;
  std::memcpy(end, name, nameLength);
  end[nameLength] = kHostSeparator;
  end[nameLength + 1] = '\0';
  return true;
}

const char* LabelOf(const char* name) {
  if (!runOptions.bare) return name;
  std::snprintf(label, sizeof label, "%s%s", treeRelative.text, name);
  return label;
}

// Lists the files of the working directory, treeDirectory, that match
// specPattern; its directory line comes first when `always` is set, or
// before its first file.
void ListTreeFiles(bool always) {
  if (always) AnnounceDirectory(treeDirectory.text);
  WIN32_FIND_DATAA record;
  HANDLE search = FindFirstFileA(specPattern.text, &record);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!IsFile(record)) continue;
    AnnounceDirectory(treeDirectory.text);
    ReportFile(record.cFileName, LabelOf(record.cFileName));
    ++filesBelow;
  } while (FindNextFileA(search, &record));
  FindClose(search);
}

// Walks the directories below specDirectory, the working directory, depth
// first in the order of `search` (every entry of it). No recursion: one small
// level per directory on the way down, whatever the depth.
void WalkBelow(HANDLE search, const WIN32_FIND_DATAA& first, bool everyDirectory) {
  std::strcpy(treeDirectory.text, specDirectory.text);
  treeRelative.text[0] = '\0';
  std::vector<Level> levels;
  levels.push_back({search, first, false, std::strlen(treeDirectory.text), 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!NextSubdirectory(&level)) {
      FindClose(level.search);
      levels.pop_back();
      continue;
    }
    treeDirectory.text[level.directoryLength] = '\0';
    treeRelative.text[level.relativeLength] = '\0';
    const char* name = level.record.cFileName;
    if (!DescendInto(name)) {
      WarnMissed(kTooLong, treeDirectory.text, name);
      continue;
    }
    WIN32_FIND_DATAA entry;
    HANDLE below = INVALID_HANDLE_VALUE;
    if (SetCurrentDirectoryA(treeDirectory.text)) below = FindFirstFileA("*", &entry);
    if (below == INVALID_HANDLE_VALUE) {
      WarnMissed(kUnreadable, treeDirectory.text, "");
      continue;
    }
    ListTreeFiles(everyDirectory);
    levels.push_back({below, entry, false, std::strlen(treeDirectory.text),
                      std::strlen(treeRelative.text)});
  }
}

// After the specification's own directory was listed (or matched nothing,
// `listed` false): the directories below it, when -r asks for them and the
// specification is a directory or a pattern. False when it matched nothing
// anywhere.
bool WalkTree(bool listed, bool directoryArgument) {
  bool pattern = std::strpbrk(specPattern.text, "*?") != nullptr;
  if (!runOptions.recursive || !pattern) return listed;
  WIN32_FIND_DATAA first;
  HANDLE search = FindFirstFileA("*", &first);
  if (search == INVALID_HANDLE_VALUE) {
    if (listed) WarnMissed(kUnreadable, specDirectory.text, "");
    return listed;
  }
  filesBelow = 0;
  WalkBelow(search, first, directoryArgument);
  return listed || filesBelow > 0;
}

}  // namespace

bool WalkFileSpec(const char* spec) {
  if (std::strlen(spec) > kLongestSpec) return Fail("\nError: File specification too long\n");
  std::strcpy(workSpec.text, spec);

  bool directoryArgument = SetCurrentDirectoryA(workSpec.text) != 0;
  if (directoryArgument) {
    switch (SpellDirectorySpec()) {
      case Spelling::kDone: break;
      case Spelling::kTooLong: return Fail("\nError: File specification too long\n");
      case Spelling::kGone: return FailUnreadable(spec);
    }
  }

  WIN32_FIND_DATAA record;
  HANDLE search = FindFirstFileA(workSpec.text, &record);
  if (search == INVALID_HANDLE_VALUE) {
    // With -r a pattern may match only below its own directory.
    if (!runOptions.recursive || directoryArgument || !ResolveSpecDirectory() ||
        !SetCurrentDirectoryA(specDirectory.text) || !WalkTree(false, false)) {
      return FailUnreadable(spec);
    }
    SetCurrentDirectoryA(startDirectory.text);
    return true;
  }

  const char* failure = nullptr;
  if (!ResolveSpecDirectory()) {
    failure = "\nError: Unable to parse path name.\n";
  } else if (!SetCurrentDirectoryA(specDirectory.text)) {
    failure = "\nError: Unable to set current directory.\n";
  }
  if (failure != nullptr) {
    FindClose(search);
    return Fail(failure);
  }

  AnnounceDirectory(specDirectory.text);
  ReportMatches(search, &record);
  FindClose(search);
  WalkTree(true, directoryArgument);
  SetCurrentDirectoryA(startDirectory.text);
  return true;
}

bool WalkMissedDirectories() { return directoriesMissed; }
