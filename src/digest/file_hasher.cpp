#include "digest/file_hasher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/run_state.h"

FileHasher::FileHasher() { Md5Start(&context); }

void FileHasher::ShowPercent(uint64_t bytesRead) {
  double fraction = static_cast<double>(bytesRead) / static_cast<double>(fileSize);
  // A file that grows while it is read can pass 100%; past 999 the figure
  // would no longer fit the four columns its backspaces cover.
  double percent = std::min(fraction * 100.0, 999.0);
  std::printf("\b\b\b\b%3d%%", static_cast<int>(percent));
}

HashOutcome FileHasher::HashFile(const char* name) {
  handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return HashOutcome::kOpenFailed;
  DWORD sizeHigh = 0;
  DWORD sizeLow = GetFileSize(handle, &sizeHigh);
  fileSize = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;

  bool showPercent = !runOptions.noPercent && fileSize > kIndicatorThreshold;
  bool percentShown = false;
  uint64_t bytesRead = 0;
  DWORD start = timeGetTime();
  DWORD last = start;
  DWORD now;
  DWORD got;
  do {
    if (!ReadFile(handle, ioBuffer, kBlockSize, &got, nullptr)) {
      // Part of a file is not the file: no digest and nothing counted.
      if (percentShown) std::fputs("\b\b\b\b    ", stdout);
      Md5Finish(digest, &context);
      std::memset(digest, 0, sizeof digest);
      CloseHandle(handle);
      return HashOutcome::kReadFailed;
    }
    bytesRead += got;
    Md5Feed(&context, ioBuffer, got);
    now = timeGetTime();
    if (showPercent && static_cast<DWORD>(now - last) >= 1000) {
      ShowPercent(bytesRead);
      percentShown = true;
      last = now;
    }
  } while (got != 0);

  runTotals.totalBytes += bytesRead;
  runTotals.totalMilliseconds += static_cast<DWORD>(now - start);
  Md5Finish(digest, &context);
  if (showPercent) std::fputs("\b\b\b\b100%", stdout);
  CloseHandle(handle);
  return HashOutcome::kHashed;
}

const char* FileHasher::DigestText() {
  static const char kHexDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    ioBuffer[2 * i] = static_cast<unsigned char>(kHexDigits[digest[i] >> 4]);
    ioBuffer[2 * i + 1] = static_cast<unsigned char>(kHexDigits[digest[i] & 0x0F]);
  }
  ioBuffer[32] = '\0';
  return reinterpret_cast<const char*>(ioBuffer);
}
