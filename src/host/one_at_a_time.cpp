#include "host/one_at_a_time.h"

void ReadEachFile(HostReadRequest* requests, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    HostReadRequest& request = requests[i];
    request.ok = ReadFile(request.file, request.buffer, request.toRead, &request.got, nullptr);
    request.error = request.ok ? 0 : HostLastFileError();
  }
}

void CloseEachFile(HANDLE* files, size_t count) {
  for (size_t i = 0; i < count; ++i) CloseHandle(files[i]);
}
