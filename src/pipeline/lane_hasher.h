// Several open files hashed side by side in the lanes of one digest engine. A
// lane is refilled with a new file as soon as its file ends; when too few
// lanes are busy for the engine to pay off, the busy ones continue on the
// scalar engine. Single-threaded: one hasher belongs to one worker.
#ifndef HASHTALLY_PIPELINE_LANE_HASHER_H
#define HASHTALLY_PIPELINE_LANE_HASHER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "digest/digests.h"
#include "pipeline/file_hasher.h"
#include "host/host.h"

// One file to hash: an open handle in, an outcome and digest out.
struct FileJob {
  HostFile handle = kNoFile;  // open for reading; closed by the hasher
  std::atomic<uint64_t> bytesRead{0};    // grows as reads deliver, for the indicator
  HashOutcome outcome = HashOutcome::kOpenFailed;
  HostError error = 0;  // why it failed, as HostLastFileError gives it
  unsigned char digest[kLongestDigest] = {};
  void* owner = nullptr;  // for the one who handed the job out
};

class LaneHasher {
 public:
  // Each lane reads `readSize` bytes (a multiple of kLongestBlock) at a time.
  LaneHasher(const LaneEngine& engine, uint32_t readSize);
  // The same, or null when the memory for it cannot be had.
  static std::unique_ptr<LaneHasher> Create(const LaneEngine& engine, uint32_t readSize);
  ~LaneHasher();
  LaneHasher(const LaneHasher&) = delete;
  LaneHasher& operator=(const LaneHasher&) = delete;

  unsigned IdleLanes() const { return engine.lanes - busyLanes; }
  bool IsBusy() const { return busyLanes != 0; }

  // Puts `job` into an idle lane. Only while IdleLanes() is not 0.
  void Add(FileJob* job);

  // Reads where lanes have run dry, all together, and hashes one round. Jobs
  // that end in it (read to their end, or failed) are closed and written to `finished`,
  // which has room for one per lane; returns their count.
  unsigned Step(FileJob* finished[]);

 private:
  struct Lane {
    FileJob* job = nullptr;
    unsigned char* buffer = nullptr;   // readSize + 64 bytes
    const unsigned char* next = nullptr;  // the first block not yet compressed
    size_t blocks = 0;                 // whole blocks at `next`
    unsigned tailLength = 0;           // bytes after them, less than a block
    uint64_t length = 0;               // bytes read so far
  };

  unsigned Refill(FileJob* finished[]);
  void AskForData(Lane& lane, HostReadRequest* request);
  bool TakeData(Lane& lane, unsigned index, const HostReadRequest& request);
  void Finish(Lane& lane, HashOutcome outcome, unsigned index);
  void CompressSideBySide();
  void CompressOneByOne();

  const LaneEngine engine;
  unsigned block;  // the digest's block size
  uint32_t readSize;
  unsigned busyLanes = 0;
  unsigned char* memory = nullptr;
  LaneState state;
  Lane lanes[kMostLanes];
  // Handles of the files that ended in this step, closed together at its end.
  HostFile closing[kMostLanes];
  unsigned closingCount = 0;
};

#endif
