// MD5 (RFC 1321) of several independent messages side by side, one message
// per SIMD lane, with the instruction set chosen at run time.
//
// The engines only compress whole 64-byte blocks; the caller keeps each lane's
// partial block and length, and ends a lane with Md5LaneFinish, which pads
// through the single-stream engine.
#ifndef HASHTALLY_DIGEST_ENGINES_MD5_LANES_H
#define HASHTALLY_DIGEST_ENGINES_MD5_LANES_H

#include <cstddef>
#include <cstdint>

constexpr unsigned kMd5MaxLanes = 32;

// Chaining values A, B, C, D of up to kMd5MaxLanes independent messages,
// word-major, so that one vector load takes word k of consecutive lanes.
struct Md5LaneState {
  alignas(64) uint32_t words[4][kMd5MaxLanes];
};

// Compresses `blockCount` consecutive 64-byte blocks of each lane i < engine.lanes,
// starting at blocks[i] (any alignment), into lane i of `state`. A null blocks[i]
// marks an idle lane: its state is left exactly as it is.
using Md5LanesFunction = void (*)(Md5LaneState* state, const unsigned char* const blocks[],
                                  size_t blockCount);

struct Md5LaneEngine {
  const char* name;        // "scalar", "sse2", "avx2", "avx512"
  unsigned lanes;          // messages hashed side by side, 1..kMd5MaxLanes
  unsigned minBusyLanes;   // fewest busy lanes at which this engine beats hashing
                           // those lanes one after another on the scalar engine (measured)
  Md5LanesFunction compress;
};

// Sets lane `lane` to the MD5 initial chaining values.
void Md5LaneStart(Md5LaneState* state, unsigned lane);
// Copies one lane's chaining values out of / into the state (A, B, C, D), so that
// a caller can continue a lane on the scalar engine and back.
void Md5LaneGet(const Md5LaneState* state, unsigned lane, uint32_t chaining[4]);
void Md5LaneSet(Md5LaneState* state, unsigned lane, const uint32_t chaining[4]);
// Ends lane `lane`'s message: `tail` holds its last `tailLength` (< 64) bytes not yet
// compressed, `totalLength` is the whole message's length in bytes. Writes the
// 16-byte digest. (Build an Md5Context from the lane and call Md5Finish: no second
// padding implementation.)
void Md5LaneFinish(const Md5LaneState* state, unsigned lane, const unsigned char* tail,
                   unsigned tailLength, uint64_t totalLength, unsigned char digest[16]);

// The engine to use. `request` is null or the value of HASHTALLY_SIMD: "scalar",
// "sse2", "avx2", "avx512" select that engine; a name this CPU (or the operating
// system's register-state support) cannot run falls back to the best engine it can
// run; an unknown value or null means the best engine. Decided from CPUID and
// XGETBV once; never from build flags alone.
const Md5LaneEngine& Md5SelectLaneEngine(const char* request);
// Every engine this machine can run, scalar first, for tests and benchmarks.
// Returns the count written (at most `capacity`).
size_t Md5RunnableLaneEngines(const Md5LaneEngine* engines[], size_t capacity);
// The choice Md5SelectLaneEngine makes, among `count` (at least 1) engines
// listed slowest first, as Md5RunnableLaneEngines lists them.
const Md5LaneEngine& Md5SelectLaneEngineAmong(const Md5LaneEngine* const engines[], size_t count,
                                              const char* request);

#endif
