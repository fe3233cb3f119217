// The host calls on Windows. The front end calls the API directly (host.h
// includes <windows.h>); this file adds what the program relies on beyond it.
#include "host/host.h"
#include "host/host_win32.h"
#include "host/utf8_cut.h"

#undef CreateFileA  // from here on, the API's own call

const char kHostDirectorySuffix[] = "\\*";
const char kHostSeparator = '\\';
// SetCurrentDirectoryA takes MAX_PATH characters with the NUL, the trailing
// backslash among them.
const size_t kHostLongestDirectory = MAX_PATH - 1;

HANDLE HostCreateFileA(const char* name, DWORD access, DWORD shareMode,
                       SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                       HANDLE templateFile) {
  HANDLE file = CreateFileA(name, access, shareMode, security, disposition, flags, templateFile);
  if (file == INVALID_HANDLE_VALUE) return file;
  // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileA already refuses a
  // directory; the attribute check keeps that true whatever the flags.
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool HostEnvironmentHas(const char* name) {
  // With no buffer the call returns the size the value needs, at least 1 for
  // the NUL of an empty value, and 0 only when the variable does not exist.
  // Windows compares the name without regard to case.
  return GetEnvironmentVariableA(name, nullptr, 0) != 0;
}

bool HostOutputIsConsole() {
  // GetConsoleMode, not GetFileType: the NUL device is a character device too,
  // but no console.
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

size_t CodePageCharacterCut(UINT codePage, const char* name, size_t limit) {
  UINT actual = codePage == CP_ACP ? GetACP() : codePage;
  if (actual == CP_UTF8) return Utf8CharacterCut(name, limit);
  // A trail byte may have a lead byte's value, so characters are counted from
  // the start of the name, never from the cut backwards.
  size_t start = 0;
  while (start < limit) {
    bool pair = IsDBCSLeadByteEx(actual, static_cast<BYTE>(name[start])) && name[start + 1] != '\0';
    size_t length = pair ? 2 : 1;
    if (start + length > limit) break;
    start += length;
  }
  return start;
}

size_t HostCharacterCut(const char* name, size_t limit) {
  return CodePageCharacterCut(CP_ACP, name, limit);
}

// Handles are not counted against a limit the program comes near.
size_t HostOpenFileLimit() { return SIZE_MAX; }

unsigned HostProcessorCount() {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
    for (; processMask != 0; processMask &= processMask - 1) ++count;
  }
  if (count == 0) {
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    count = information.dwNumberOfProcessors;
  }
  return count > 0 ? count : 1;
}
