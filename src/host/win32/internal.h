// What the files of the Windows host share. Only src/host/win32/ and
// host_win32.cpp include it.
#ifndef HASHTALLY_HOST_WIN32_INTERNAL_H
#define HASHTALLY_HOST_WIN32_INTERNAL_H

#include <string>

#include "host/host.h"
#include "host/host_win32.h"

namespace host_win32 {

// `name` in `directory`: the held directory's full path followed by the
// name, or for null the name alone, a path from the working directory.
std::string PathIn(HostDirectory directory, const char* name);

// `length` bytes of `text`, in the ANSI code page names come in, as UTF-16.
std::wstring Widened(const char* text, size_t length);

// The full path of `name` as the working directory's calls resolve it:
// separators made backslashes, "." and ".." taken out, however long it is.
// False on failure.
bool FullPath(const char* name, std::string* full);
bool FullWidePath(const char* name, std::wstring* full);

// `path` in the long form the wide calls take past MAX_PATH: "\\?\C:\..." or
// "\\?\UNC\server\share\...". `path` is a full path with no "." or "..".
std::wstring LongForm(const std::string& path);
std::wstring LongFormOf(const std::wstring& full);

// True when `path` is too long for the calls that take ANSI names.
inline bool NeedsLongForm(const std::string& path) { return path.size() >= MAX_PATH; }

}  // namespace host_win32

#endif
