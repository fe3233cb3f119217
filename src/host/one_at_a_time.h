// The batched calls of host.h made one file at a time, with HostReadFile and
// HostCloseFile: what a platform, or a thread without a ring, falls back on.
// Only src/host/ includes it.
#ifndef HASHTALLY_HOST_ONE_AT_A_TIME_H
#define HASHTALLY_HOST_ONE_AT_A_TIME_H

#include <cstddef>

#include "host/host.h"

void ReadEachFile(HostReadRequest* requests, size_t count);
void CloseEachFile(HostFile* files, size_t count);

#endif
