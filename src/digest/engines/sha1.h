// SHA-1 (FIPS 180-4) of several messages side by side, its engines chosen at
// run time like the SHA-256 ones (sha256_lanes.h). The caller keeps each
// lane's partial block and length; a lane ends with Sha1LaneFinish, which pads.
#ifndef HASHTALLY_DIGEST_ENGINES_SHA1_H
#define HASHTALLY_DIGEST_ENGINES_SHA1_H

#include <cstddef>
#include <cstdint>

// The SHA extensions engine hashes up to kSha1ShaNiLanes messages side by
// side, interleaved on one core; the portable engine one. On the development
// machine (AMD EPYC, Zen 5) one stream ran at 1.75 GB/s, two at 3.05 GB/s
// together and three at 3.8 GB/s; with four lanes, three or four busy ran at
// 3.0 GB/s.
constexpr unsigned kSha1ShaNiLanes = 3;
constexpr unsigned kSha1MaxLanes = kSha1ShaNiLanes;

// Chaining values A to E of each lane, word-major as the SHA-256 lane state,
// so that the lane helpers and stream frame serve both.
struct Sha1LaneState {
  uint32_t words[5][kSha1MaxLanes];
};

// Compresses `blockCount` consecutive 64-byte blocks at `blocks` (any
// alignment) into `state`.
using Sha1CompressFunction = void (*)(uint32_t state[5], const unsigned char* blocks,
                                      size_t blockCount);

// Compresses `blockCount` consecutive blocks of each lane i < engine.lanes,
// starting at blocks[i], into lane i of `state`. A null blocks[i] marks an
// idle lane: its state is left exactly as it is.
using Sha1LanesFunction = void (*)(Sha1LaneState* state, const unsigned char* const blocks[],
                                   size_t blockCount);

struct Sha1Engine {
  const char* name;       // for HASHTALLY_SIMD: "scalar", "shani"
  unsigned lanes;         // messages hashed side by side, 1..kSha1MaxLanes
  unsigned minBusyLanes;  // 1: a lone busy lane runs the single stream
  Sha1LanesFunction compress;
  Sha1CompressFunction compressOne;
};

void Sha1CompressBlocksPortable(uint32_t state[5], const unsigned char* blocks, size_t blockCount);

// The build adds the SHA extensions engine (sha1_shani.cpp, compiled with
// its own flags) only for x86-64 targets; it is called only once the CPU has
// shown it has them.
#if defined(HASHTALLY_LANES_X86_64) && (defined(__x86_64__) || defined(_M_X64))
#define SHA1_SHANI 1
void Sha1CompressBlocksShaNi(uint32_t state[5], const unsigned char* blocks, size_t blockCount);
void Sha1CompressLanesShaNi(Sha1LaneState* state, const unsigned char* const blocks[],
                            size_t blockCount);
#endif

void Sha1LaneStart(Sha1LaneState* state, unsigned lane);
// Compresses whole blocks of one lane through the engine's single stream.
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
