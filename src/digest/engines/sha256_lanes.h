// SHA-256 (FIPS 180-4) of several independent messages side by side, with the
// instruction set chosen at run time: the counterpart of md5_lanes.h.
//
// The engines only compress whole 64-byte blocks; the caller keeps each lane's
// partial block and length, and ends a lane with Sha256LaneFinish, which pads
// through the single-stream engine.
#ifndef HASHTALLY_DIGEST_ENGINES_SHA256_LANES_H
#define HASHTALLY_DIGEST_ENGINES_SHA256_LANES_H

#include <cstddef>
#include <cstdint>

constexpr unsigned kSha256MaxLanes = 16;

// Chaining values A to H of up to kSha256MaxLanes independent messages,
// word-major, so that one vector load takes word k of consecutive lanes.
struct Sha256LaneState {
  alignas(64) uint32_t words[8][kSha256MaxLanes];
};

// Compresses `blockCount` consecutive 64-byte blocks of each lane i < engine.lanes,
// starting at blocks[i] (any alignment), into lane i of `state`. A null blocks[i]
// marks an idle lane: its state is left exactly as it is.
using Sha256LanesFunction = void (*)(Sha256LaneState* state, const unsigned char* const blocks[],
                                     size_t blockCount);

struct Sha256LaneEngine {
  const char* name;        // "scalar", "avx2", "avx512", "shani", "armv8"
  unsigned lanes;          // messages hashed side by side, 1..kSha256MaxLanes
  unsigned minBusyLanes;   // fewest busy lanes at which this engine beats hashing
                           // those lanes one after another with compressOne (measured)
  Sha256LanesFunction compress;
  // The fastest single-stream compressor that goes with this engine, with the
  // contract of Sha256CompressBlocksPortable: the SHA instructions where the
  // CPU has them ("shani", and "avx2" and "avx512" on a CPU with SHA-NI;
  // "armv8"), else the portable one.
  void (*compressOne)(uint32_t state[8], const unsigned char* blocks, size_t blockCount);
};

// Sets lane `lane` to the SHA-256 initial chaining values.
void Sha256LaneStart(Sha256LaneState* state, unsigned lane);
// Copies one lane's chaining values out of / into the state (A to H), so that
// a caller can continue a lane on a single stream and back.
void Sha256LaneGet(const Sha256LaneState* state, unsigned lane, uint32_t chaining[8]);
void Sha256LaneSet(Sha256LaneState* state, unsigned lane, const uint32_t chaining[8]);
// Ends lane `lane`'s message: `tail` holds its last `tailLength` (< 64) bytes not yet
// compressed, `totalLength` is the whole message's length in bytes. Writes the
// 32-byte digest, padded through Sha256Finish.
void Sha256LaneFinish(const Sha256LaneState* state, unsigned lane, const unsigned char* tail,
                      unsigned tailLength, uint64_t totalLength, unsigned char digest[32]);

// The engine to use. `request` is null or the value of HASHTALLY_SIMD, whose
// names are shared with MD5: "scalar", "avx2", "avx512", "shani" and "armv8"
// select that engine; "sse2", which has no SHA-256 engine of its own, means
// the best engine that needs no more than SSE2, which is "scalar". A name this
// CPU (or the operating system's register-state support) cannot run falls back
// to the best engine it can run; an unknown value or null means the best
// engine. Decided from CPUID and XGETBV (x86-64) or the hardware capabilities
// (aarch64) once; never from build flags alone.
const Sha256LaneEngine& Sha256SelectLaneEngine(const char* request);
// Every engine this machine can run, scalar first and the best last, for
// tests and benchmarks. Returns the count written (at most `capacity`).
size_t Sha256RunnableLaneEngines(const Sha256LaneEngine* engines[], size_t capacity);
// The choice Sha256SelectLaneEngine makes, among `count` (at least 1) engines
// listed slowest first, as Sha256RunnableLaneEngines lists them.
const Sha256LaneEngine& Sha256SelectLaneEngineAmong(const Sha256LaneEngine* const engines[],
                                                    size_t count, const char* request);

#endif
