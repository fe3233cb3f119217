// The lane engines' common part: the per-lane helpers, the scalar engine, and
// the choice of engine from what the CPU and the operating system support.
#include "digest/engines/md5_lanes.h"

#include <cstring>

#include "digest/engines/cpu_features.h"
#include "digest/engines/lane_helpers.h"
#include "digest/engines/md5.h"

// The build adds the SIMD engines (and defines HASHTALLY_LANES_X86_64) only
// for x86-64 targets; everywhere else the scalar engine is the only one.
#if defined(HASHTALLY_LANES_X86_64) && (defined(__x86_64__) || defined(_M_X64))
#define MD5_LANES_SIMD 1
#include "digest/engines/md5_lanes_simd.h"
#endif

void Md5LaneStart(Md5LaneState* state, unsigned lane) {
  static const uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  Md5LaneSet(state, lane, kInitial);
}

void Md5LaneGet(const Md5LaneState* state, unsigned lane, uint32_t chaining[4]) {
  GetLaneWords(state, lane, chaining);
}

void Md5LaneSet(Md5LaneState* state, unsigned lane, const uint32_t chaining[4]) {
  SetLaneWords(state, lane, chaining);
}

void Md5LaneFinish(const Md5LaneState* state, unsigned lane, const unsigned char* tail,
                   unsigned tailLength, uint64_t totalLength, unsigned char digest[16]) {
  // The empty message, the digest of every empty file, is known beforehand.
  static const unsigned char kEmptyDigest[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                                 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  if (totalLength == 0) {
    std::memcpy(digest, kEmptyDigest, sizeof kEmptyDigest);
    return;
  }
  FinishLaneThroughStream<Md5Context>(state, lane, tail, tailLength, totalLength, digest, Md5Feed,
                                      Md5Finish);
}

namespace {

void CompressScalar(Md5LaneState* state, const unsigned char* const blocks[],
                    size_t blockCount) {
  if (!blocks[0]) return;
  uint32_t chaining[4];
  Md5LaneGet(state, 0, chaining);
  Md5CompressBlocks(chaining, blocks[0], blockCount);
  Md5LaneSet(state, 0, chaining);
}

struct EngineEntry {
  Md5LaneEngine engine;
  unsigned needs;  // CpuFeature bits
};

// Slowest first: the last runnable entry is the best. An engine costs the same
// whether its lanes are busy or idle; minBusyLanes is the first count at which
// the busy lanes together pass the single stream in bench/md5_lanes_bench.cpp
// (the busy/ cases; a round of blocks took 2.4 to 2.8 times one scalar block
// on the development machine, for each engine).
const EngineEntry kEngines[] = {
    {{"scalar", 1, 1, CompressScalar}, 0},
#if MD5_LANES_SIMD
    {{"sse2", kMd5Sse2Lanes, 3, Md5CompressLanesSse2}, kCpuSse2},
    {{"avx2", kMd5Avx2Lanes, 3, Md5CompressLanesAvx2}, kCpuSse2 | kCpuAvx2},
    {{"avx512", kMd5Avx512Lanes, 3, Md5CompressLanesAvx512}, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
#endif
};
constexpr size_t kEngineCount = sizeof kEngines / sizeof kEngines[0];

bool Runnable(const EngineEntry& entry) { return (CpuFeatures() & entry.needs) == entry.needs; }

}  // namespace

size_t Md5RunnableLaneEngines(const Md5LaneEngine* engines[], size_t capacity) {
  size_t count = 0;
  for (const EngineEntry& entry : kEngines)
    if (count < capacity && Runnable(entry)) engines[count++] = &entry.engine;
  return count;
}

const Md5LaneEngine& Md5SelectLaneEngineAmong(const Md5LaneEngine* const engines[], size_t count,
                                              const char* request) {
  return SelectLaneEngineByName(engines, count, request);
}

const Md5LaneEngine& Md5SelectLaneEngine(const char* request) {
  const Md5LaneEngine* engines[kEngineCount];
  size_t count = Md5RunnableLaneEngines(engines, kEngineCount);
  return Md5SelectLaneEngineAmong(engines, count, request);
}
