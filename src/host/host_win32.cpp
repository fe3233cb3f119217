// The host calls on Windows. The front end calls the API directly (host.h
// includes <windows.h>); this file adds what the program relies on beyond it.
#include "host/host.h"
#include "host/host_win32.h"
#include "host/utf8_cut.h"

#include <new>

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

bool HostInputIsConsole() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Windows sets no small limit on the handles a process may hold.
size_t HostFreeFileHandles() { return SIZE_MAX; }

// Windows reads one file at a time here: the batched calls make the plain ones.
void HostChooseFileIo(const char*) {}

size_t HostHandlesPerReadingThread() { return 0; }

// Opens are made at once, by name in the working directory.
size_t HostOpenBatch() { return 1; }

HostDirectory HostHoldWorkingDirectory() { return nullptr; }

void HostReleaseDirectory(HostDirectory) {}

void HostOpenFiles(HostOpenRequest* requests, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    HostOpenRequest& request = requests[i];
    request.file = HostCreateFileA(request.name, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    request.outOfResources = request.file == INVALID_HANDLE_VALUE && HostOutOfResources();
    request.size = 0;
    if (request.file != INVALID_HANDLE_VALUE) {
      DWORD high = 0;
      DWORD low = GetFileSize(request.file, &high);
      request.size = (static_cast<uint64_t>(high) << 32) | low;
    }
  }
}

void HostReadFiles(HostReadRequest* requests, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    HostReadRequest& request = requests[i];
    request.ok = ReadFile(request.file, request.buffer, request.toRead, &request.got, nullptr);
  }
}

void HostCloseFiles(HANDLE* files, size_t count) {
  for (size_t i = 0; i < count; ++i) CloseHandle(files[i]);
}

bool HostOutOfResources() {
  DWORD error = GetLastError();
  return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY ||
         error == ERROR_OUTOFMEMORY;
}

namespace {

struct ThreadStart {
  void (*body)(void*);
  void* argument;
  HANDLE thread;
};

DWORD WINAPI RunThread(void* raw) {
  ThreadStart* start = static_cast<ThreadStart*>(raw);
  start->body(start->argument);
  return 0;
}

}  // namespace

HostThread HostStartThread(void (*body)(void*), void* argument, size_t stackSize) {
  ThreadStart* start = new (std::nothrow) ThreadStart{body, argument, nullptr};
  if (start == nullptr) return nullptr;
  // The size reserves the stack's address space; only what is used is committed.
  start->thread = CreateThread(nullptr, stackSize, RunThread, start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (start->thread == nullptr) {
    delete start;
    return nullptr;
  }
  return start;
}

void HostJoinThread(HostThread thread) {
  ThreadStart* start = static_cast<ThreadStart*>(thread);
  WaitForSingleObject(start->thread, INFINITE);
  CloseHandle(start->thread);
  delete start;
}
