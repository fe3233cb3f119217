// Files on Windows as the program writes them: a file replaced whole (written
// beside with write-through, then moved over with write-through), and the
// stamps that tell whether a file changed without reading it.
#include <new>
#include <string>

#include "host/host.h"
#include "host/host_win32.h"
#include "host/win32/internal.h"

namespace {

// Beyond every system error code the calls below give.
constexpr HostError kNotRegular = 0x20000001;

// 100-nanosecond units since 1601, as nanoseconds since 1970.
int64_t Nanoseconds(const FILETIME& time) {
  constexpr int64_t kFrom1601To1970 = 116444736000000000;
  // Both halves are unsigned, so the OR cannot smear a sign bit into the high half. A time one
  // second after the start of 1970 leaves 10,000,000 units, which become 1,000,000,000
  // nanoseconds.
  int64_t units = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (units - kFrom1601To1970) * 100;
}

// `path` from the working directory, in the long form every wide call takes.
std::wstring WidePath(const std::string& path) {
  std::wstring full;
  // An empty result means failure; callers test for it before any wide call.
  if (!host_win32::FullWidePath(path.c_str(), &full)) return std::wstring();
  return host_win32::LongFormOf(full);
}

// Allocated by HostBeginReplacing and freed by either HostFinishReplacing or HostAbandonReplacing,
// so exactly one of those two may be called, and the handle is dead afterwards.
struct Replacement {
  HANDLE file;
  std::wstring temporary;
  std::wstring path;
};

}  // namespace

const HostError kHostNotARegularFile = kNotRegular;

bool HostStampFile(HostDirectory directory, const char* name, HostFileStamp* stamp) {
  std::wstring path = host_win32::LongFormToOpen(directory, name);
  // LongFormToOpen gives an empty string for a path that fits the ANSI calls as well as for a
  // failure. Only a path still empty after this second attempt is an error.
  if (path.empty()) path = WidePath(host_win32::PathIn(directory, name));
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  *stamp = {size, Nanoseconds(data.ftLastWriteTime), 0, 0};
  return true;
}

// On the same scale as the write time in a stamp, so the two can be compared directly.
int64_t HostNowNanoseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Nanoseconds(now);
}

HostReplacement HostBeginReplacing(const char* path, HostError* error) {
  std::wstring wide = WidePath(path);
  if (wide.empty()) {
    *error = ERROR_INVALID_NAME;
    return nullptr;
  }
  DWORD attributes = GetFileAttributesW(wide.c_str());
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  // INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out first, or a target that
  // does not exist yet would be refused as a directory.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotAFile) != 0) {
    *error = kNotRegular;
    return nullptr;
  }
  // The temporary lies in the target's own directory, so the final move stays a rename there. For
  // process 1234, "sums.txt" is written as "sums.txt.tmp1234", which keeps processes running
  // together apart.
  Replacement* replacement = new (std::nothrow)
      Replacement{INVALID_HANDLE_VALUE, wide + L".tmp" + std::to_wstring(GetCurrentProcessId()), wide};
  if (replacement == nullptr) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // CREATE_ALWAYS empties a leftover of the same name, and share mode 0 keeps others from opening
  // the file while it is written.
  replacement->file = CreateFileW(replacement->temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (replacement->file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    delete replacement;
    return nullptr;
  }
  return replacement;
}

bool HostWriteReplacement(HostReplacement handle, const void* data, size_t size, HostError* error) {
  Replacement* replacement = static_cast<Replacement*>(handle);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile counts in 32 bits, so 2.5 GiB goes out as 1, 1 and 0.5 GiB. A short write resumes
    // after the bytes taken; one of zero bytes counts as failure, or the loop would never end.
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(replacement->file, bytes, chunk, &written, nullptr) || written == 0) {
      *error = GetLastError();
      // The replacement stays open, and the caller still has to end it.
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool HostFinishReplacing(HostReplacement handle, HostError* error) {
  Replacement* replacement = static_cast<Replacement*>(handle);
  bool done = FlushFileBuffers(replacement->file) != 0;
  if (!done) *error = GetLastError();
  // The handle shares nothing, so it must be closed before the file can be moved or deleted. The
  // flush error is fetched earlier because later calls may overwrite it.
  CloseHandle(replacement->file);
  if (done && !MoveFileExW(replacement->temporary.c_str(), replacement->path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    done = false;
    *error = GetLastError();
  }
  if (!done) DeleteFileW(replacement->temporary.c_str());
  delete replacement;
  return done;
}

void HostAbandonReplacing(HostReplacement handle) {
  Replacement* replacement = static_cast<Replacement*>(handle);
  CloseHandle(replacement->file);
  DeleteFileW(replacement->temporary.c_str());
  delete replacement;
}

// Compares full paths in the long form without regard to case, so "SUMS.TXT" in a held directory
// matches a target given as "sums.txt" from there. Only the spelling is compared: another link to
// the same file does not match.
bool HostReplacementConcerns(HostReplacement handle, HostDirectory directory, const char* name) {
  const Replacement* replacement = static_cast<const Replacement*>(handle);
  std::wstring path = host_win32::LongFormToOpen(directory, name);
  if (path.empty()) path = WidePath(host_win32::PathIn(directory, name));
  auto same = [&path](const std::wstring& other) {
    return CompareStringOrdinal(path.c_str(), static_cast<int>(path.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
  };
  return !path.empty() && (same(replacement->path) || same(replacement->temporary));
}
