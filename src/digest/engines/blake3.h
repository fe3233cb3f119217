// BLAKE3 (256-bit digest, unkeyed) of one message per lane, chunk after
// chunk. A message is cut into 1024-byte chunks of 16 blocks of 64 bytes;
// each chunk's chaining value joins a binary tree whose pending left
// subtrees a lane keeps on a stack, one per bit of the chunk count. The last
// block is compressed with flags of its own, so the caller holds it back:
// Blake3LaneFinish gets the last 1 to 64 bytes (none for the empty message).
#ifndef HASHTALLY_DIGEST_ENGINES_BLAKE3_H
#define HASHTALLY_DIGEST_ENGINES_BLAKE3_H

#include <cstddef>
#include <cstdint>

constexpr unsigned kBlake3MaxLanes = 1;
// Enough levels for 2^54 chunks, 2^64 bytes.
constexpr unsigned kBlake3MaxDepth = 54;

// A lane's place in its message.
struct Blake3Lane {
  uint32_t chaining[8];  // of the chunk under way
  uint64_t chunk;        // its index in the message
  unsigned blocks;       // its blocks compressed so far, 0..15
  unsigned depth;        // chaining values on the stack
  uint32_t stack[kBlake3MaxDepth][8];
};

struct Blake3LaneState {
  Blake3Lane lanes[kBlake3MaxLanes];
};

// Compresses `blockCount` consecutive 64-byte blocks at `blocks` (any
// alignment) into `lane`, none of them the message's last.
using Blake3CompressFunction = void (*)(Blake3Lane* lane, const unsigned char* blocks,
                                        size_t blockCount);

struct Blake3Engine {
  const char* name;       // for HASHTALLY_SIMD: "scalar"
  unsigned lanes;         // 1
  unsigned minBusyLanes;  // 1
  Blake3CompressFunction compressOne;
};

void Blake3CompressBlocksPortable(Blake3Lane* lane, const unsigned char* blocks,
                                  size_t blockCount);

void Blake3LaneStart(Blake3LaneState* state, unsigned lane);
void Blake3LaneCompress(const Blake3Engine& engine, Blake3LaneState* state, unsigned lane,
                        const unsigned char* blocks, size_t blockCount);
// Ends lane `lane`'s message with its last `tailLength` bytes `tail` (1 to
// 64; 0 only for the empty message). Writes the 32-byte digest.
void Blake3LaneFinish(const Blake3LaneState* state, unsigned lane, const unsigned char* tail,
                      unsigned tailLength, uint64_t totalLength, unsigned char digest[32]);

// The engine HASHTALLY_SIMD's `request` names, or the best this machine
// runs; and every engine it runs, slowest first (the count written).
const Blake3Engine& Blake3SelectEngine(const char* request);
size_t Blake3RunnableEngines(const Blake3Engine* engines[], size_t capacity);

#endif
