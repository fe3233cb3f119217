// SHA-512 and SHA-384 (FIPS 180-4) of one message per lane: the same
// compression of 128-byte blocks, started from other initial values, with
// SHA-384 keeping the first 48 bytes. The caller keeps each lane's partial
// block and length; a lane ends with Sha512LaneFinish, which pads.
#ifndef HASHTALLY_DIGEST_ENGINES_SHA512_H
#define HASHTALLY_DIGEST_ENGINES_SHA512_H

#include <cstddef>
#include <cstdint>

constexpr unsigned kSha512MaxLanes = 1;

// Chaining values A to H of each lane.
struct Sha512LaneState {
  uint64_t chaining[kSha512MaxLanes][8];
};

// Compresses `blockCount` consecutive 128-byte blocks at `blocks` (any
// alignment) into `state`.
using Sha512CompressFunction = void (*)(uint64_t state[8], const unsigned char* blocks,
                                        size_t blockCount);

struct Sha512Engine {
  const char* name;       // for HASHTALLY_SIMD: "scalar"
  unsigned lanes;         // 1
  unsigned minBusyLanes;  // 1
  Sha512CompressFunction compressOne;
};

void Sha512CompressBlocksPortable(uint64_t state[8], const unsigned char* blocks,
                                  size_t blockCount);

void Sha512LaneStart(Sha512LaneState* state, unsigned lane);
void Sha384LaneStart(Sha512LaneState* state, unsigned lane);
void Sha512LaneCompress(const Sha512Engine& engine, Sha512LaneState* state, unsigned lane,
                        const unsigned char* blocks, size_t blockCount);
// Ends lane `lane`'s message: `tail` holds its last `tailLength` (< 128)
// bytes, `totalLength` is its whole length in bytes. Writes the first `size`
// bytes of the digest: 64 for SHA-512, 48 for SHA-384.
void Sha512LaneFinish(const Sha512LaneState* state, unsigned lane, const unsigned char* tail,
                      unsigned tailLength, uint64_t totalLength, unsigned size,
                      unsigned char* digest);

// The engine HASHTALLY_SIMD's `request` names, or the best this machine
// runs; and every engine it runs, slowest first (the count written).
const Sha512Engine& Sha512SelectEngine(const char* request);
size_t Sha512RunnableEngines(const Sha512Engine* engines[], size_t capacity);

#endif
