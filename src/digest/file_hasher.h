// The MD5 digest of one file, read by name from the working directory, with
// the percent-done indicator for large files and the run's totals.
#ifndef HASHTALLY_DIGEST_FILE_HASHER_H
#define HASHTALLY_DIGEST_FILE_HASHER_H

#include <cstdint>

#include "digest/md5.h"
#include "host/host.h"

enum class HashOutcome {
  kHashed,      // read to its end; the digest is ready
  kOpenFailed,  // nothing was read, written or counted
  kReadFailed,  // a read failed midway; no digest, nothing counted
};

// One object serves one file; it lives on the stack of the line it reports.
class FileHasher {
 public:
  static constexpr uint32_t kBlockSize = 16384;
  // Files larger than this show the percent-done indicator.
  static constexpr uint64_t kIndicatorThreshold = 16u * 1024 * 1024;

  FileHasher();
  HashOutcome HashFile(const char* name);
  // The 32 lowercase hexadecimal digits of the digest, valid while the object lives.
  const char* DigestText();

 private:
  void ShowPercent(uint64_t bytesRead);

  uint64_t fileSize;
  Md5Context context;
  HANDLE handle;
  unsigned char ioBuffer[kBlockSize];
  unsigned char digest[16];
};

#endif
