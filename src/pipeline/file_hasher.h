// The digest of one file in one stream, read by name from its directory, with
// a progress report once a second for large files. It writes nothing itself:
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

// What the caller of a FileHasher hears while a file is read on its thread.
class ReadWatcher {
 public:
  // After each read: whatever the thread keeps moving while it reads a file
  // that may take long.
  virtual void BetweenReads() = 0;
  // About once a second, never before the first second, while a file over
  // kIndicatorThreshold is read, when the hasher reports progress.
  virtual void Progress(uint64_t bytesRead, uint64_t fileSize) = 0;

 protected:
  ~ReadWatcher() = default;
};

// One object serves one file, on one thread; it lives on the stack of the
// line it reports, and reads into a buffer its caller keeps, so that a small
// stack still holds it.
class FileHasher {
 public:
  static constexpr uint32_t kBlockSize = 16384;

  // Hashes with `engine`'s fastest way through one message, reading into
  // `buffer` (kBlockSize bytes), and tells `watcher` after each read and,
  // with `reportProgress`, how far a large file is read.
  FileHasher(const LaneEngine& engine, unsigned char* buffer, ReadWatcher& watcher,
             bool reportProgress);
  // Reads `name` in `directory` (null: a path from the working directory).
  // An open that failed may be tried again.
  HashOutcome HashFile(HostDirectory directory, const char* name);
  // The digest, of the engine's size, once hashed; valid while the object lives.
  const unsigned char* Digest() const { return digest; }

  bool IsLarge() const { return fileSize > kIndicatorThreshold; }
  // Why the file was not hashed, as HostLastFileError gives it.
  HostError Error() const { return error; }
  // True when the open failed only for want of a handle or memory.
  bool OpenFoundNoHandle() const { return openFoundNoHandle; }
  uint64_t BytesRead() const { return bytesRead; }
  // Time spent reading and digesting, from the first read to the last.
  uint32_t Milliseconds() const { return milliseconds; }

 private:
  unsigned char* buffer;
  ReadWatcher& watcher;
  bool reportProgress;
  uint64_t fileSize = 0;
  uint64_t bytesRead = 0;
  uint32_t milliseconds = 0;
  HostError error = 0;
  bool openFoundNoHandle = false;
  void Feed(const unsigned char* data, size_t length);
  void Finish();

  const LaneEngine engine;
  LaneState state;
  unsigned char partial[kLongestBlock];  // bytes after the last whole block
  unsigned partialLength = 0;
  HostFile handle;
  unsigned char digest[kLongestDigest];
};

#endif
