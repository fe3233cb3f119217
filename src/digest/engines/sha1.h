// SHA-1 (FIPS 180-4) of one message per lane, its engines chosen at run time
// like the SHA-256 ones (sha256_lanes.h). The caller keeps each lane's
// partial block and length; a lane ends with Sha1LaneFinish, which pads.
#ifndef HASHTALLY_DIGEST_ENGINES_SHA1_H
#define HASHTALLY_DIGEST_ENGINES_SHA1_H

#include <cstddef>
#include <cstdint>

constexpr unsigned kSha1MaxLanes = 1;

// Chaining values A to E of each lane.
struct Sha1LaneState {
  uint32_t chaining[kSha1MaxLanes][5];
};

// Compresses `blockCount` consecutive 64-byte blocks at `blocks` (any
// alignment) into `state`.
using Sha1CompressFunction = void (*)(uint32_t state[5], const unsigned char* blocks,
                                      size_t blockCount);

struct Sha1Engine {
  const char* name;       // for HASHTALLY_SIMD: "scalar", "shani"
  unsigned lanes;         // 1
  unsigned minBusyLanes;  // 1
  Sha1CompressFunction compressOne;
};

void Sha1CompressBlocksPortable(uint32_t state[5], const unsigned char* blocks, size_t blockCount);

// The build adds the SHA extensions engine (sha1_shani.cpp, compiled with
// its own flags) only for x86-64 targets; it is called only once the CPU has
// shown it has them.
#if defined(HASHTALLY_LANES_X86_64) && (defined(__x86_64__) || defined(_M_X64))
#define SHA1_SHANI 1
void Sha1CompressBlocksShaNi(uint32_t state[5], const unsigned char* blocks, size_t blockCount);
#endif

void Sha1LaneStart(Sha1LaneState* state, unsigned lane);
void Sha1LaneCompress(const Sha1Engine& engine, Sha1LaneState* state, unsigned lane,
                      const unsigned char* blocks, size_t blockCount);
// Ends lane `lane`'s message: `tail` holds its last `tailLength` (< 64) bytes,
// `totalLength` is its whole length in bytes. Writes the 20-byte digest.
void Sha1LaneFinish(const Sha1LaneState* state, unsigned lane, const unsigned char* tail,
                    unsigned tailLength, uint64_t totalLength, unsigned char digest[20]);

// The engine HASHTALLY_SIMD's `request` names, or the best this machine
// runs; and every engine it runs, slowest first (the count written).
const Sha1Engine& Sha1SelectEngine(const char* request);
size_t Sha1RunnableEngines(const Sha1Engine* engines[], size_t capacity);

#endif
