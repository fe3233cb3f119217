// Files on Windows: opened in their held directory by full path (the long
// form past MAX_PATH), disk files only, then read and closed one at a time.
#include <cerrno>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_win32.h"
#include "host/one_at_a_time.h"
#include "host/win32/internal.h"

using host_win32::PathIn;

namespace {

// Without FILE_FLAG_BACKUP_SEMANTICS CreateFile already refuses a directory;
// the attribute check keeps that true whatever the flags, and a device or
// pipe is refused too.
HANDLE KeepIfDiskFile(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

HostFile HostOpenFile(HostDirectory directory, const char* name) {
  std::wstring longForm = host_win32::LongFormToOpen(directory, name);
  if (longForm.empty()) {
    return KeepIfDiskFile(CreateFileA(PathIn(directory, name).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  return KeepIfDiskFile(CreateFileW(longForm.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
}

uint64_t HostFileSize(HostFile file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool HostReadFile(HostFile file, void* buffer, uint32_t toRead, uint32_t* got) {
  DWORD delivered = 0;
  bool ok = ReadFile(file, buffer, toRead, &delivered, nullptr) != 0;
  *got = delivered;
  return ok;
}

void HostCloseFile(HostFile file) {
  if (file != nullptr && file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

HostFile HostStandardInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return input != nullptr ? input : INVALID_HANDLE_VALUE;
}

bool HostReadStream(HostFile file, void* buffer, uint32_t toRead, uint32_t* got) {
  if (HostReadFile(file, buffer, toRead, got)) return true;
  return GetLastError() == ERROR_BROKEN_PIPE;  // *got is 0: the end
}

HostError HostLastFileError() { return GetLastError(); }

const HostError kHostNameTooLong = ERROR_FILENAME_EXCED_RANGE;

namespace {

// The errno the C library gives for a Windows error, as its own file calls
// map them; what it does not name is EINVAL, and a failed read EIO.
struct ErrorMapping {
  DWORD windows;
  int errnoValue;
};

const ErrorMapping kErrorMappings[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},      {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},       {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},        {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_FILENAME_EXCED_RANGE, ENOENT}, {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},       {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},      {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},   {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_HANDLE, EBADF},       {ERROR_CRC, EIO},
    {ERROR_READ_FAULT, EIO},             {ERROR_IO_DEVICE, EIO},
    {ERROR_SECTOR_NOT_FOUND, EIO},       {ERROR_NOT_READY, EIO},
};

}  // namespace

std::string HostErrorText(HostError code) {
  int value = EINVAL;
  for (const ErrorMapping& mapping : kErrorMappings) {
    if (mapping.windows == code) value = mapping.errnoValue;
  }
  return std::strerror(value);
}

bool HostErrorIsNoFile(HostError code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool HostOutOfResources() {
  DWORD error = GetLastError();
  return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY ||
         error == ERROR_OUTOFMEMORY;
}

// Windows sets no small limit on the handles a process may hold.
size_t HostFreeFileHandles() { return SIZE_MAX; }

// Windows reads one file at a time here: the batched calls make the plain ones.
void HostChooseFileIo(const char*) {}

size_t HostHandlesPerReadingThread() { return 0; }

// Opens are made at once.
size_t HostOpenBatch() { return 1; }

bool HostOpensAskForData() { return false; }

void HostOpenFiles(HostOpenRequest* requests, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    HostOpenRequest& request = requests[i];
    request.file = HostOpenFile(request.directory, request.name);
    request.outOfResources = request.file == INVALID_HANDLE_VALUE && HostOutOfResources();
    request.error = request.file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    request.size = request.file != INVALID_HANDLE_VALUE ? HostFileSize(request.file) : 0;
  }
}

void HostReadFiles(HostReadRequest* requests, size_t count) { ReadEachFile(requests, count); }

void HostCloseFiles(HostFile* files, size_t count) { CloseEachFile(files, count); }
