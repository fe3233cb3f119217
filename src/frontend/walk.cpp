// The walk of one file specification: find its directory, announce it, enter
// it so that files open by their bare names, report each matching file and
// return to the start directory.
#include "frontend/walk.h"

#include <cstdio>
#include <cstring>

#include "frontend/report.h"
#include "frontend/run_state.h"
#include "host/host.h"

namespace {

PathBuffer workSpec;
PathBuffer specDirectory;
PathBuffer lastHeader;  // the directory of the last directory line; empty at start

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
// with the trailing separator, in specDirectory.
bool ResolveSpecDirectory() {
  std::strcat(workSpec.text, kDummy);
  char* finalComponent = nullptr;
  DWORD length = GetFullPathNameA(workSpec.text, kPathBufferSize, specDirectory.text, &finalComponent);
  if (length == 0 || length >= kPathBufferSize || finalComponent == nullptr) return false;
  *finalComponent = '\0';
  return true;
}

void AnnounceDirectory() {
  if (std::strcmp(specDirectory.text, lastHeader.text) == 0) return;
  if (!runOptions.bare) {
    FinishPendingReports();
    std::printf("\n[%s]\n", specDirectory.text);
  }
  std::strcpy(lastHeader.text, specDirectory.text);
}

void ReportMatches(HANDLE search, WIN32_FIND_DATAA* record) {
  do {
    if ((record->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ReportFile(record->cFileName);
  } while (FindNextFileA(search, record));
}

}  // namespace

bool WalkFileSpec(const char* spec) {
  if (std::strlen(spec) > kLongestSpec) return Fail("\nError: File specification too long\n");
  std::strcpy(workSpec.text, spec);

  if (SetCurrentDirectoryA(workSpec.text)) {
    switch (SpellDirectorySpec()) {
      case Spelling::kDone: break;
      case Spelling::kTooLong: return Fail("\nError: File specification too long\n");
      case Spelling::kGone: return FailUnreadable(spec);
    }
  }

  WIN32_FIND_DATAA record;
  HANDLE search = FindFirstFileA(workSpec.text, &record);
  if (search == INVALID_HANDLE_VALUE && HostOutOfFileHandles()) {
    // The files in flight hold the handles: they give them back first.
    FinishPendingReports();
    search = FindFirstFileA(workSpec.text, &record);
  }
  if (search == INVALID_HANDLE_VALUE) return FailUnreadable(spec);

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

  AnnounceDirectory();
  ReportMatches(search, &record);
  FindClose(search);
  SetCurrentDirectoryA(startDirectory.text);
  return true;
}
