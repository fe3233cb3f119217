/*
 * Computes one file's digest by reading it in fixed-size pieces and feeding each to a single-lane
 * engine. HashFile drives the rest: open, read and feed until a read returns nothing, then finish
 * and close. State and counters are set up once at construction and carry over between reads, so
 * an object that has read data cannot hash a second file.
 */
#include "pipeline/file_hasher.h"

#include <algorithm>
#include <cstring>

int PercentDone(uint64_t bytesRead, uint64_t fileSize) {
  // Dividing as doubles avoids overflow in a product by 100; 24 MiB read of a 16 MiB file gives
  // 150.
  double fraction = static_cast<double>(bytesRead) / static_cast<double>(fileSize);
  return static_cast<int>(std::min(fraction * 100.0, 999.0));
}

FileHasher::FileHasher(const LaneEngine& engine, unsigned char* buffer, ReadWatcher& watcher,
                       bool reportProgress)
    : buffer(buffer), watcher(watcher), reportProgress(reportProgress), engine(OneLaneOf(engine)) {
  engine.algorithm->start(&state, 0);
}

// Whole blocks are compressed where they lie; only a partial block is kept,
// or, for a digest that holds back its last block, the last 1 to a block of
// the bytes so far, until more follow.
void FileHasher::Feed(const unsigned char* data, size_t length) {
  const DigestAlgorithm& algorithm = *engine.algorithm;
  const size_t block = algorithm.blockSize;
  const bool holdBack = algorithm.holdsLastBlock;
  // The read that finds the end of the file arrives here with 0 bytes; length - 1 below would wrap
  // around.
  if (length == 0) return;
  if (partialLength != 0) {
    size_t taken = std::min(length, block - partialLength);
    std::memcpy(partial + partialLength, data, taken);
    partialLength += static_cast<unsigned>(taken);
    data += taken;
    length -= taken;
    if (partialLength < block || (holdBack && length == 0)) return;
    algorithm.compressOne(engine, &state, 0, partial, 1);
    partialLength = 0;
    if (length == 0) return;
  }
  // With 64-byte blocks, 128 bytes give two blocks, or with holdBack 127 / 64 = 1, which leaves a
  // full 64 in partial for Finish.
  size_t blocks = holdBack ? (length - 1) / block : length / block;
  if (blocks != 0) algorithm.compressOne(engine, &state, 0, data, blocks);
  partialLength = static_cast<unsigned>(length - blocks * block);
  std::memcpy(partial, data + blocks * block, partialLength);
}

void FileHasher::Finish() {
  engine.algorithm->finish(&state, 0, partial, partialLength, bytesRead, digest);
}

HashOutcome FileHasher::HashFile(HostDirectory directory, const char* name) {
  handle = HostOpenFile(directory, name);
  openFoundNoHandle = false;
  if (handle == kNoFile) {
    error = HostLastFileError();
    openFoundNoHandle = HostOutOfResources();
    return HashOutcome::kOpenFailed;
  }
  fileSize = HostFileSize(handle);

  bool reportsNow = reportProgress && IsLarge();
  uint32_t start = HostMilliseconds();
  uint32_t last = start;
  uint32_t now;
  uint32_t got;
  do {
    if (!HostReadFile(handle, buffer, kBlockSize, &got)) {
      error = HostLastFileError();
      // Part of a file is not the file: no digest and nothing counted.
      std::memset(digest, 0, sizeof digest);
      bytesRead = 0;
      HostCloseFile(handle);
      return HashOutcome::kReadFailed;
    }
    bytesRead += got;
    Feed(buffer, got);
    watcher.BetweenReads();
    now = HostMilliseconds();
    // The unsigned difference stays right when the clock wraps: from 4294967000 to 704 is 1000.
    if (reportsNow && static_cast<uint32_t>(now - last) >= 1000) {
      watcher.Progress(bytesRead, fileSize);
      last = now;
    }
  } while (got != 0);

  milliseconds = static_cast<uint32_t>(now - start);
  Finish();
  HostCloseFile(handle);
  return HashOutcome::kHashed;
}
