/*
 * Works through a batch in array order on the calling thread; one failed read does not stop the
 * rest.
 */
#include "host/one_at_a_time.h"

void ReadEachFile(HostReadRequest* requests, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    HostReadRequest& request = requests[i];
    request.ok = HostReadFile(request.file, request.buffer, request.toRead, &request.got);
    // Fetched before the next read, whose failure could replace it.
    request.error = request.ok ? 0 : HostLastFileError();
  }
}

void CloseEachFile(HostFile* files, size_t count) {
  for (size_t i = 0; i < count; ++i) HostCloseFile(files[i]);
}
