// SHA-1 (FIPS 180-4) in portable C++, and the choice of its engine.
#include "digest/engines/sha1.h"

#include "digest/engines/cpu_features.h"
#include "digest/engines/engine_common.h"
#include "digest/engines/lane_helpers.h"
#include "digest/engines/md_padding.h"

namespace {

inline uint32_t RotateLeft(uint32_t value, int shift) {
  return (value << shift) | (value >> (32 - shift));
}

inline uint32_t UnpackWord(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// The round function of each group of 20 rounds, and its constant.
template <int kGroup>
ENGINE_INLINE uint32_t RoundFunction(uint32_t b, uint32_t c, uint32_t d) {
  if constexpr (kGroup == 0) return d ^ (b & (c ^ d));
  if constexpr (kGroup == 2) return (b & c) | (d & (b | c));
  return b ^ c ^ d;
}

constexpr uint32_t kRoundConstants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// Rounds 20 * kGroup to 20 * kGroup + 19; the schedule keeps its last 16
// words in `w`, each replaced in place by the word 16 rounds on.
template <int kGroup>
ENGINE_INLINE void Rounds(uint32_t v[5], uint32_t w[16]) {
  for (int i = 20 * kGroup; i < 20 * kGroup + 20; ++i) {
    if (i >= 16) {
      w[i & 15] = RotateLeft(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    }
    uint32_t t = RotateLeft(v[0], 5) + RoundFunction<kGroup>(v[1], v[2], v[3]) + v[4] +
                 kRoundConstants[kGroup] + w[i & 15];
    v[4] = v[3];
    v[3] = v[2];
    v[2] = RotateLeft(v[1], 30);
    v[1] = v[0];
    v[0] = t;
  }
}

// The 80 rounds of one block.
ENGINE_INLINE void Compress(uint32_t state[5], const unsigned char* block, uint32_t w[16]) {
  for (int i = 0; i < 16; ++i) w[i] = UnpackWord(&block[4 * i]);
  uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
  Rounds<0>(v, w);
  Rounds<1>(v, w);
  Rounds<2>(v, w);
  Rounds<3>(v, w);
  for (int k = 0; k < 5; ++k) state[k] += v[k];
}

// The portable engine's lanes function: its one lane, if busy.
void CompressScalar(Sha1LaneState* state, const unsigned char* const blocks[], size_t blockCount) {
  if (!blocks[0]) return;
  uint32_t chaining[5];
  GetLaneWords(state, 0, chaining);
  Sha1CompressBlocksPortable(chaining, blocks[0], blockCount);
  SetLaneWords(state, 0, chaining);
}

// Slowest first: the last runnable entry is the best. The SHA-NI engine runs
// one busy lane as its single stream, so one lane is already enough.
const EngineRow<Sha1Engine> kEngines[] = {
    {{"scalar", 1, 1, CompressScalar, Sha1CompressBlocksPortable}, 0},
#if SHA1_SHANI
    {{"shani", kSha1ShaNiLanes, 1, Sha1CompressLanesShaNi, Sha1CompressBlocksShaNi}, kCpuShaNi},
#endif
};
constexpr size_t kEngineCount = sizeof kEngines / sizeof kEngines[0];

}  // namespace

void Sha1CompressBlocksPortable(uint32_t state[5], const unsigned char* blocks, size_t blockCount) {
  uint32_t w[16];
  for (size_t i = 0; i < blockCount; ++i) Compress(state, &blocks[64 * i], w);
  WipeWords(w);
}

void Sha1LaneStart(Sha1LaneState* state, unsigned lane) {
  static const uint32_t kInitial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  SetLaneWords(state, lane, kInitial);
}

void Sha1LaneCompress(const Sha1Engine& engine, Sha1LaneState* state, unsigned lane,
                      const unsigned char* blocks, size_t blockCount) {
  uint32_t chaining[5];
  GetLaneWords(state, lane, chaining);
  engine.compressOne(chaining, blocks, blockCount);
  SetLaneWords(state, lane, chaining);
}

void Sha1LaneFinish(const Sha1LaneState* state, unsigned lane, const unsigned char* tail,
                    unsigned tailLength, uint64_t totalLength, unsigned char digest[20]) {
  unsigned char last[128];
  size_t count = PadLastBlocks(tail, tailLength, totalLength, 64, 8, last);
  uint32_t chaining[5];
  GetLaneWords(state, lane, chaining);
  Sha1CompressBlocksPortable(chaining, last, count);
  for (int k = 0; k < 20; ++k) digest[k] = static_cast<unsigned char>(chaining[k / 4] >> (24 - 8 * (k % 4)));
  WipeWords(last);
}

size_t Sha1RunnableEngines(const Sha1Engine* engines[], size_t capacity) {
  return RunnableEntries(kEngines, CpuFeatures(), engines, capacity);
}

const Sha1Engine& Sha1SelectEngine(const char* request) {
  const Sha1Engine* engines[kEngineCount];
  return SelectLaneEngineByName(engines, Sha1RunnableEngines(engines, kEngineCount), request);
}
