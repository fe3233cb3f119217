// The SHA-256 lane engines' common part: the per-lane helpers, the scalar
// engine, and the choice of engine from what the CPU and the operating system
// support.
#include "digest/engines/sha256_lanes.h"

#include <cstring>

#include "digest/engines/cpu_features.h"
#include "digest/engines/lane_helpers.h"
#include "digest/engines/sha256.h"
#include "digest/engines/sha256_lane_engines.h"

void Sha256LaneStart(Sha256LaneState* state, unsigned lane) {
  Sha256Context context;
  Sha256Start(&context);
  Sha256LaneSet(state, lane, context.state);
}

void Sha256LaneGet(const Sha256LaneState* state, unsigned lane, uint32_t chaining[8]) {
  GetLaneWords(state, lane, chaining);
}

void Sha256LaneSet(Sha256LaneState* state, unsigned lane, const uint32_t chaining[8]) {
  SetLaneWords(state, lane, chaining);
}

void Sha256LaneFinish(const Sha256LaneState* state, unsigned lane, const unsigned char* tail,
                      unsigned tailLength, uint64_t totalLength, unsigned char digest[32]) {
  FinishLaneThroughStream<Sha256Context>(state, lane, tail, tailLength, totalLength, digest,
                                         Sha256Feed, Sha256Finish);
}

namespace {

void CompressScalar(Sha256LaneState* state, const unsigned char* const blocks[],
                    size_t blockCount) {
  if (!blocks[0]) return;
  uint32_t chaining[8];
  Sha256LaneGet(state, 0, chaining);
  Sha256CompressBlocksPortable(chaining, blocks[0], blockCount);
  Sha256LaneSet(state, 0, chaining);
}

using CompressOneFunction = void (*)(uint32_t state[8], const unsigned char* blocks,
                                     size_t blockCount);

struct EngineEntry {
  Sha256LaneEngine engine;  // a null compressOne stands for BestSingleStream()
  unsigned needs;           // CpuFeature bits
  // minBusyLanes where compressOne turns out to be the SHA-NI compressor,
  // which the lanes pass only with many busy, or never (then all lanes).
  unsigned minBusyLanesBesideShaNi;
};

// Slowest first: the last runnable entry is the best. minBusyLanes is the
// first count of busy lanes at which the engine passes hashing them one after
// another with its compressOne, from bench/sha256_bench.cpp (busy/ against
// one_stream/) on the development machine (AMD EPYC, Zen 5): the portable
// single stream ran at 0.26 GB/s and the SHA-NI one at 1.4 GB/s; the AVX2
// engine at 0.28 GB/s with 2 busy lanes, 0.44 with 3 and 1.1 with all 8; the
// AVX-512 one at 0.42 GB/s with 2, 1.3 with 7, 1.6 with 8 and 3.2 with all
// 16. The SHA-NI and ARMv8 engines run one busy lane as their single stream,
// so one lane is already enough.
const EngineEntry kEngines[] = {
    {{"scalar", 1, 1, CompressScalar, Sha256CompressBlocksPortable}, 0, 1},
#if SHA256_LANES_X86_64
    {{"avx2", kSha256Avx2Lanes, 3, Sha256CompressLanesAvx2, nullptr}, kCpuAvx2, kSha256Avx2Lanes},
    {{"avx512", kSha256Avx512Lanes, 2, Sha256CompressLanesAvx512, nullptr}, kCpuAvx512, 8},
    {{"shani", kSha256ShaNiLanes, 1, Sha256CompressLanesShaNi, Sha256CompressBlocksShaNi},
     kCpuShaNi, 1},
#endif
#if SHA256_LANES_AARCH64
    {{"armv8", kSha256Armv8Lanes, 1, Sha256CompressLanesArmv8, Sha256CompressBlocksArmv8},
     kCpuArmSha2, 1},
#endif
};
constexpr size_t kEngineCount = sizeof kEngines / sizeof kEngines[0];

// The fastest single stream this machine runs.
CompressOneFunction BestSingleStream() {
#if SHA256_LANES_X86_64
  if (CpuFeatures() & kCpuShaNi) return Sha256CompressBlocksShaNi;
#endif
#if SHA256_LANES_AARCH64
  if (CpuFeatures() & kCpuArmSha2) return Sha256CompressBlocksArmv8;
#endif
  return Sha256CompressBlocksPortable;
}

// The runnable engines, in the order of kEngines, each with its compressOne.
struct RunnableEngines {
  Sha256LaneEngine engines[kEngineCount];
  size_t count = 0;
};

RunnableEngines FindRunnableEngines() {
  RunnableEngines runnable;
  unsigned features = CpuFeatures();
  for (const EngineEntry& entry : kEngines) {
    if ((features & entry.needs) != entry.needs) continue;
    Sha256LaneEngine engine = entry.engine;
    if (!engine.compressOne) engine.compressOne = BestSingleStream();
    if (engine.compressOne != Sha256CompressBlocksPortable)
      engine.minBusyLanes = entry.minBusyLanesBesideShaNi;
    runnable.engines[runnable.count++] = engine;
  }
  return runnable;
}

const RunnableEngines& Runnable() {
  static const RunnableEngines runnable = FindRunnableEngines();
  return runnable;
}

// Names of HASHTALLY_SIMD that have no SHA-256 engine of their own, and the
// engine each stands for.
const struct {
  const char* request;
  const char* engine;
} kAliases[] = {
    {"sse2", "scalar"},
};

}  // namespace

size_t Sha256RunnableLaneEngines(const Sha256LaneEngine* engines[], size_t capacity) {
  const RunnableEngines& runnable = Runnable();
  size_t count = 0;
  for (; count < runnable.count && count < capacity; ++count)
    engines[count] = &runnable.engines[count];
  return count;
}

const Sha256LaneEngine& Sha256SelectLaneEngineAmong(const Sha256LaneEngine* const engines[],
                                                    size_t count, const char* request) {
  for (const auto& alias : kAliases)
    if (request && std::strcmp(request, alias.request) == 0) request = alias.engine;
  return SelectLaneEngineByName(engines, count, request);
}

const Sha256LaneEngine& Sha256SelectLaneEngine(const char* request) {
  const Sha256LaneEngine* engines[kEngineCount];
  size_t count = Sha256RunnableLaneEngines(engines, kEngineCount);
  return Sha256SelectLaneEngineAmong(engines, count, request);
}
