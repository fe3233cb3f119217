// BLAKE2b-512 (RFC 7693), unkeyed, of one message per lane. Its last block is
// compressed with a flag of its own, so the caller holds it back: every block
// a lane compresses has more of the message after it, and Blake2bLaneFinish
// gets the last 1 to 128 bytes (none for the empty message).
#ifndef HASHTALLY_DIGEST_ENGINES_BLAKE2B_H
#define HASHTALLY_DIGEST_ENGINES_BLAKE2B_H

#include <cstddef>
#include <cstdint>

constexpr unsigned kBlake2bMaxLanes = 1;

// A lane's chaining values and the count of bytes compressed so far.
struct Blake2bLane {
  uint64_t chaining[8];
  uint64_t counter;
};

struct Blake2bLaneState {
  Blake2bLane lanes[kBlake2bMaxLanes];
};

// Compresses `blockCount` consecutive 128-byte blocks at `blocks` (any
// alignment) into `lane`, none of them the message's last.
using Blake2bCompressFunction = void (*)(Blake2bLane* lane, const unsigned char* blocks,
                                         size_t blockCount);

struct Blake2bEngine {
  const char* name;       // for HASHTALLY_SIMD: "scalar"
  unsigned lanes;         // 1
  unsigned minBusyLanes;  // 1
  Blake2bCompressFunction compressOne;
};

void Blake2bCompressBlocksPortable(Blake2bLane* lane, const unsigned char* blocks,
                                   size_t blockCount);

void Blake2bLaneStart(Blake2bLaneState* state, unsigned lane);
void Blake2bLaneCompress(const Blake2bEngine& engine, Blake2bLaneState* state, unsigned lane,
                         const unsigned char* blocks, size_t blockCount);
// Ends lane `lane`'s message with its last `tailLength` bytes `tail` (1 to
// 128; 0 only when `totalLength` is 0). Writes the 64-byte digest.
void Blake2bLaneFinish(const Blake2bLaneState* state, unsigned lane, const unsigned char* tail,
                       unsigned tailLength, uint64_t totalLength, unsigned char digest[64]);

// The engine HASHTALLY_SIMD's `request` names, or the best this machine
// runs; and every engine it runs, slowest first (the count written).
const Blake2bEngine& Blake2bSelectEngine(const char* request);
size_t Blake2bRunnableEngines(const Blake2bEngine* engines[], size_t capacity);

#endif
