/*
 * Hashes a file with MD5, reading it block by block into a running context until a read returns no
 * bytes, and reports progress on large files. The constructor starts the context and HashFile
 * finishes it once the file has opened, so an object serves one file. DigestText only formats the
 * stored digest and belongs after HashFile. The read buffer is shared between objects, so their
 * HashFile calls must not overlap.
 */
#include "digest/file_hasher.h"

#include <algorithm>
#include <cstring>

int PercentDone(uint64_t bytesRead, uint64_t fileSize) {
  double fraction = static_cast<double>(bytesRead) / static_cast<double>(fileSize);
  // Truncates, so 5 of 8 bytes gives 62; the cap keeps the result to three digits.
  return static_cast<int>(std::min(fraction * 100.0, 999.0));
}

void DigestToText(const unsigned char digest[16], char text[33]) {
  static const char kHexDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHexDigits[digest[i] >> 4];
    text[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
  text[32] = '\0';
}

FileHasher::FileHasher(ProgressCallback onProgress) : onProgress(onProgress) {
  Md5Start(&context);
}

namespace {

unsigned char ioBuffer[FileHasher::kBlockSize];

}  // namespace

HashOutcome FileHasher::HashFile(HostDirectory directory, const char* name) {
  handle = HostOpenFile(directory, name);
  if (handle == INVALID_HANDLE_VALUE) {
    foundNothing = HostOpenFoundNothing();
    return HashOutcome::kOpenFailed;
  }
  DWORD sizeHigh = 0;
  DWORD sizeLow = GetFileSize(handle, &sizeHigh);
  fileSize = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;

  bool reportProgress = onProgress != nullptr && IsLarge();
  DWORD start = timeGetTime();
  DWORD last = start;
  DWORD now;
  DWORD got;
  do {
    if (!ReadFile(handle, ioBuffer, kBlockSize, &got, nullptr)) {
      // Part of a file is not the file: no digest and nothing counted.
      Md5Finish(digest, &context);
      // Must follow Md5Finish, which writes the digest.
      std::memset(digest, 0, sizeof digest);
      bytesRead = 0;
      CloseHandle(handle);
      return HashOutcome::kReadFailed;
    }
    bytesRead += got;
    Md5Feed(&context, ioBuffer, got);
    now = timeGetTime();
    // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFF00 to
    // 0x00000300 is 1024.
    if (reportProgress && static_cast<DWORD>(now - last) >= 1000) {
      onProgress(bytesRead, fileSize);
      last = now;
    }
  } while (got != 0);

  milliseconds = static_cast<DWORD>(now - start);
  Md5Finish(digest, &context);
  CloseHandle(handle);
  return HashOutcome::kHashed;
}

const char* FileHasher::DigestText() {
  DigestToText(digest, digestText);
  return digestText;
}
