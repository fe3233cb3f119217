// The host calls on Windows, made with the Windows API: this file the clock,
// the environment, the console, names and threads;
// win32/directories.cpp the held directories and their searches;
// win32/files.cpp the opens, reads and closes.
#include "host/host.h"
#include "host/host_win32.h"
#include "host/utf8_cut.h"

#include <mmsystem.h>  // timeGetTime

#include <new>

const char kHostDirectorySuffix[] = "\\*";
const char kHostSeparator = '\\';
const bool kHostNamesIgnoreCase = true;

uint32_t HostMilliseconds() { return timeGetTime(); }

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

bool HostErrorIsConsole() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned HostErrorConsoleWidth() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen)) return 80;
  int columns = screen.srWindow.Right - screen.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 80;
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

// Windows keeps no count of a thread's waits apart from its preemptions.
long HostThreadWaits() { return 0; }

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
