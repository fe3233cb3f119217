// The digest of one file, read by name from its directory, with a
// progress report once a second for large files. It writes nothing itself:
// the caller shows the progress and adds the bytes and time to its totals.
#ifndef HASHTALLY_PIPELINE_FILE_HASHER_H
#define HASHTALLY_PIPELINE_FILE_HASHER_H

#include <cstdint>

#include "digest/digests.h"
#include "host/host.h"

enum class HashOutcome {
  kHashed,      // read to its end; the digest is ready
  kOpenFailed,  // nothing was read or counted
  kReadFailed,  // a read failed midway; no digest, nothing counted
};

// Files larger than this show the percent-done indicator.
constexpr uint64_t kIndicatorThreshold = 16u * 1024 * 1024;

// The share of `fileSize` that `bytesRead` makes, in whole percent. A file
// that grows while it is read can pass 100; past 999 the figure would no
// longer fit the four columns of the indicator.
int PercentDone(uint64_t bytesRead, uint64_t fileSize);

// Told about once a second, never before the first second, while a file over
// kIndicatorThreshold is read.
using ProgressCallback = void (*)(uint64_t bytesRead, uint64_t fileSize);

// What the thread that writes the lines keeps up to date while it reads a
// file itself, one that may take long: called after each of its reads, by a
// FileHasher before the progress report that may be due, and by the files in
// flight when their owner hashes the oldest file. Null, the default: nothing.
using ReadTick = void (*)();
void SetReadTick(ReadTick tick);
// Calls the tick that is set, if any.
void TickBetweenReads();

// One object serves one file; it lives on the stack of the line it reports.
// One at a time, on one thread: its read buffer is static, so that a small
// stack still holds it.
class FileHasher {
 public:
  static constexpr uint32_t kBlockSize = 16384;

  // Hashes with `engine`'s fastest way through one message. `onProgress`
  // may be null: no progress reports.
  FileHasher(const LaneEngine& engine, ProgressCallback onProgress);
  // Reads `name` in `directory` (null: a path from the working directory).
  HashOutcome HashFile(HostDirectory directory, const char* name);
  // The lowercase hexadecimal digits of the digest, valid while the object lives.
  const char* DigestText();

  bool IsLarge() const { return fileSize > kIndicatorThreshold; }
  // Why the file was not hashed, as HostLastFileError gives it.
  HostError Error() const { return error; }
  uint64_t BytesRead() const { return bytesRead; }
  // Time spent reading and digesting, from the first read to the last.
  uint32_t Milliseconds() const { return milliseconds; }

 private:
  ProgressCallback onProgress;
  uint64_t fileSize = 0;
  uint64_t bytesRead = 0;
  uint32_t milliseconds = 0;
  HostError error = 0;
  void Feed(const unsigned char* data, size_t length);
  void Finish();

  const LaneEngine engine;
  LaneState state;
  unsigned char partial[kLongestBlock];  // bytes after the last whole block
  unsigned partialLength = 0;
  HostFile handle;
  unsigned char digest[kLongestDigest];
  char digestText[2 * kLongestDigest + 1];
};

#endif
