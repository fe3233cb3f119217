// Pieces of the Windows host that tests reach directly, and the Windows API
// it is made of, which only the Windows host and its tests include.
#ifndef HASHTALLY_HOST_HOST_WIN32_H
#define HASHTALLY_HOST_HOST_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "host/host.h"

// HostCharacterCut for names in `codePage` (CP_ACP: the active ANSI code
// page). Every byte of a single-byte code page is a character; in a
// double-byte one (932, 936, 949, 950) a lead byte goes with the byte after
// it; a UTF-8 code page (65001) has the UTF-8 rule.
size_t CodePageCharacterCut(UINT codePage, const char* name, size_t limit);

namespace host_win32 {

// What `name` in `directory` is opened by when its path, or the full path of
// a name from the working directory (null), passes MAX_PATH: its long form.
// Empty when the name opens as it is.
std::wstring LongFormToOpen(HostDirectory directory, const char* name);

}  // namespace host_win32

#endif
