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
#include "host/host_win32.h"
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

std::wstring Widened(const char* text, size_t length) {
  int size = static_cast<int>(length);
  int units = size > 0 ? MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0) : 0;
  std::wstring wide(units > 0 ? static_cast<size_t>(units) : 0, L'\0');
  if (units > 0) MultiByteToWideChar(CP_ACP, 0, text, size, &wide[0], units);
  return wide;
}

// The wide call, as the ANSI one stops at MAX_PATH.
bool FullWidePath(const char* name, std::wstring* full) {
  std::wstring wide = Widened(name, std::strlen(name));
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  full->assign(needed, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), needed, &(*full)[0], nullptr);
  if (length == 0 || length >= needed) return false;
  full->resize(length);
  return true;
}

bool FullPath(const char* name, std::string* full) {
  std::wstring wide;
  if (!FullWidePath(name, &wide)) return false;
  int units = static_cast<int>(wide.size());
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  full->assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), units, &(*full)[0], bytes, nullptr, nullptr);
  return true;
}

std::string PathIn(HostDirectory directory, const char* name) {
  if (directory == nullptr) return name;
  return HeldRecord<HeldDirectory>(directory)->path + name;
}

std::wstring LongForm(const std::string& path) {
  return LongFormOf(Widened(path.data(), path.size()));
}

std::wstring LongFormOf(const std::wstring& full) {
  // A path in the long form already, or a device's ("\\.\"), is taken as it is.
  bool prefixed = full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0;
  if (prefixed) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring LongFormToOpen(HostDirectory directory, const char* name) {
  if (directory != nullptr) {
    std::string path = PathIn(directory, name);
    return NeedsLongForm(path) ? LongForm(path) : std::wstring();
  }
  // A name from the working directory: its full path decides, not its length.
  std::wstring full;
  if (!FullWidePath(name, &full)) return std::wstring();
  bool fits = std::strlen(name) < MAX_PATH && full.size() < MAX_PATH;
  return fits ? std::wstring() : LongFormOf(full);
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
// changes it. The ANSI call makes it, which stops at MAX_PATH, as the walk
// has always resolved a specification (FullPath, through the wide call,
// goes further).
bool HostFullPath(const std::string&, const char* path, std::string* full) {
  DWORD needed = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (needed == 0) return false;
  full->assign(needed, '\0');
  DWORD length = GetFullPathNameA(path, needed, &(*full)[0], nullptr);
  if (length == 0 || length >= needed) return false;
  full->resize(length);
  return true;
}

namespace {

// The first `length` bytes of `path` as UTF-16; false when they end inside a
// character, which then no whole path of the same bytes can match.
bool WidePrefix(const char* path, size_t length, std::wstring* wide) {
  if (CodePageCharacterCut(CP_ACP, path, length) != length) return false;
  *wide = host_win32::Widened(path, length);
  return true;
}

// One UTF-16 unit written as UTF-8 writes a code point: "/", "\" and "."
// stay single bytes, which no byte of another unit can be.
void AppendUnit(wchar_t unit, std::string* key) {
  unsigned code = unit;
  if (code < 0x80) {
    key->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    key->push_back(static_cast<char>(0xC0 | code >> 6));
    key->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    key->push_back(static_cast<char>(0xE0 | code >> 12));
    key->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    key->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsAscii(const char* name) {
  for (; *name != '\0'; ++name) {
    if (static_cast<unsigned char>(*name) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool HostPathsMatch(const char* a, const char* b, size_t length) {
  std::wstring wideA;
  std::wstring wideB;
  if (!WidePrefix(a, length, &wideA) || !WidePrefix(b, length, &wideB)) return false;
  return CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                              static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

// NTFS compares names by its table of capitals, one UTF-16 unit at a time,
// as the ordinal comparison without case does, and with no linguistic rule
// (a soft hyphen is a character of its own). The invariant capitals are
// that table's.
bool HostFoldCase(const char* name, std::string* folded) {
  folded->clear();
  if (IsAscii(name)) {
    // Every ANSI code page keeps ASCII as it is, and its capitals are the table's.
    for (; *name != '\0'; ++name) {
      char c = *name;
      folded->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return true;
  }
  std::wstring wide = host_win32::Widened(name, std::strlen(name));
  std::wstring upper(wide.size(), L'\0');
  int units = static_cast<int>(wide.size());
  if (units > 0 && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), units,
                                 &upper[0], units, nullptr, nullptr, 0) != units) {
    upper = wide;
  }
  for (wchar_t unit : upper) AppendUnit(unit, folded);
  return true;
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
