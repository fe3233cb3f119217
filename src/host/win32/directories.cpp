// Directories held by their full paths, their entries, and paths. The
// working directory is never changed: a directory is its path, and what is
// found in it is opened by that path and its name. Paths past MAX_PATH go
// through the wide calls in their long form, so that a tree lists however
// deep it goes.
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "host/held.h"
#include "host/host.h"
#include "host/win32/internal.h"

using host_win32::FullPath;
using host_win32::LongForm;
using host_win32::NeedsLongForm;
using host_win32::PathIn;

namespace {

struct HeldDirectory : HeldCount {
  explicit HeldDirectory(std::string path) : path(std::move(path)) {}
  std::string path;  // full, with a trailing backslash
};

DWORD AttributesOf(const std::string& path) {
  if (!NeedsLongForm(path)) return GetFileAttributesA(path.c_str());
  return GetFileAttributesW(LongForm(path).c_str());
}

}  // namespace

namespace host_win32 {

bool FullPath(const char* name, std::string* full) {
  DWORD needed = GetFullPathNameA(name, 0, nullptr, nullptr);
  if (needed == 0) return false;
  full->assign(needed, '\0');
  DWORD length = GetFullPathNameA(name, needed, &(*full)[0], nullptr);
  if (length == 0 || length >= needed) return false;
  full->resize(length);
  return true;
}

std::string PathIn(HostDirectory directory, const char* name) {
  if (directory == nullptr) return name;
  return HeldRecord<HeldDirectory>(directory)->path + name;
}

std::wstring LongForm(const std::string& path) {
  int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
  wide.pop_back();
  if (wide.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

}  // namespace host_win32

HostDirectory HostOpenDirectory(HostDirectory parent, const char* name) {
  std::string path;
  if (parent != nullptr) {
    path = PathIn(parent, name);
  } else if (!FullPath(name, &path)) {
    return nullptr;
  }
  DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return nullptr;
  }
  if (path.back() != '\\') path += '\\';
  HeldDirectory* directory = new (std::nothrow) HeldDirectory(std::move(path));
  if (directory == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return HeldHandle(directory);
}

void ForgetHeldDirectory(HostDirectory directory) { delete HeldRecord<HeldDirectory>(directory); }

size_t HostDirectoryPath(const char* path, char* buffer, size_t size) {
  std::string full;
  if (!FullPath(path, &full)) return 0;
  // The working directory keeps no trailing backslash, but for a drive's
  // root ("C:\") and a share's ("\\server\share\").
  bool shareRoot = full.compare(0, 2, "\\\\") == 0 &&
                   full.find('\\', full.find('\\', 2) + 1) == full.size() - 1;
  bool driveRoot = full.size() == 3 && full[1] == ':';
  if (full.size() > 1 && full.back() == '\\' && !shareRoot && !driveRoot) full.pop_back();
  if (full.size() < size) {
    full.copy(buffer, full.size());
    buffer[full.size()] = '\0';
  }
  return full.size();
}

HostKind HostKindOf(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return HostKind::kNothing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HostKind::kDirectory : HostKind::kFile;
}

bool HostWorkingDirectory(std::string* path) {
  DWORD needed = GetCurrentDirectoryA(0, nullptr);
  if (needed == 0) return false;
  path->assign(needed, '\0');
  DWORD length = GetCurrentDirectoryA(needed, &(*path)[0]);
  if (length == 0 || length >= needed) return false;
  path->resize(length);
  return true;
}

// The process's working directory is the one given: the program never
// changes it.
bool HostFullPath(const std::string&, const char* path, std::string* full) {
  return FullPath(path, full);
}

bool HostPathsMatch(const char* a, const char* b, size_t length) {
  int size = static_cast<int>(length);
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, size, b, size) == CSTR_EQUAL;
}

namespace {

// The kind of an entry from its attributes: a directory with a reparse
// point is a link or junction, not walked into.
HostEntryKind KindOf(DWORD attributes) {
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (directory) return reparse ? HostEntryKind::kLinkToDirectory : HostEntryKind::kDirectory;
  return reparse ? HostEntryKind::kOther : HostEntryKind::kFile;
}

void Take(const WIN32_FIND_DATAA& found, HostEntries* entries) {
  entries->Add(found.cFileName, std::strlen(found.cFileName), KindOf(found.dwFileAttributes));
}

// The wide call's names are handed on in the ANSI code page, as the ANSI
// call hands them: a name that does not fit its record is empty there too.
void Take(const WIN32_FIND_DATAW& found, HostEntries* entries) {
  char name[MAX_PATH];
  if (WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, name, sizeof name, nullptr, nullptr) ==
      0) {
    name[0] = '\0';
  }
  entries->Add(name, std::strlen(name), KindOf(found.dwFileAttributes));
}

// A search through the ANSI or the wide calls: every entry it finds.
template <typename Found, typename First, typename Next>
bool Search(First first, Next next, HostEntries* entries) {
  Found found;
  HANDLE search = first(&found);
  if (search == INVALID_HANDLE_VALUE) return false;
  try {
    do {
      Take(found, entries);
    } while (next(search, &found));
  } catch (const std::bad_alloc&) {
    FindClose(search);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  FindClose(search);
  return true;
}

}  // namespace

bool HostReadDirectory(HostDirectory directory, const char* spec, HostEntries* entries) {
  entries->Clear();
  try {
    std::string path = PathIn(directory, spec);
    // A path from the working directory is searched as written; a held
    // directory's, in the long form past MAX_PATH.
    if (directory == nullptr || !NeedsLongForm(path)) {
      return Search<WIN32_FIND_DATAA>(
          [&](WIN32_FIND_DATAA* found) { return FindFirstFileA(path.c_str(), found); },
          FindNextFileA, entries);
    }
    std::wstring wide = LongForm(path);
    return Search<WIN32_FIND_DATAW>(
        [&](WIN32_FIND_DATAW* found) { return FindFirstFileW(wide.c_str(), found); },
        FindNextFileW, entries);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

// A read reads what it needs; nothing is gained by reading it twice.
bool HostWarmDirectory(HostDirectory, const char*, std::string*) { return false; }
