// The ARMv8 SHA-256 engine: sha256h and sha256h2 do four rounds on the two
// halves of the chaining values, sha256su0 and sha256su1 extend the schedule
// four words at a time. Each instruction waits for the one before in its
// message, so the lane engine runs two messages interleaved. Compiled with
// -march=armv8-a+crypto.
#include <arm_neon.h>

#include <cstring>
#include <utility>

#include "digest/engines/sha256_lane_engines.h"

#if defined(__GNUC__) || defined(__clang__)
#define ARMV8_INLINE inline __attribute__((always_inline))
#else
#define ARMV8_INLINE inline
#endif

namespace {

// The round constants (FIPS 180-4, section 4.2.2), four to a vector.
alignas(16) const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// One message in flight: A to D and E to H, and the schedule, word 4g..4g+3
// in msg[g % 4].
struct Stream {
  uint32x4_t abcd, efgh;
  uint32x4_t msg[4];
  const unsigned char* next;
};

// Rounds 4g..4g+3 of every stream. Until the last four groups, the group
// also replaces its words with those 16 rounds on.
template <int g, size_t kStreams>
ARMV8_INLINE void Group(Stream (&streams)[kStreams]) {
  const uint32x4_t constants = vld1q_u32(&kRoundConstants[4 * g]);
  for (Stream& s : streams) {
    uint32x4_t sum = vaddq_u32(s.msg[g % 4], constants);
    if constexpr (g < 12) {
      uint32x4_t partial = vsha256su0q_u32(s.msg[g % 4], s.msg[(g + 1) % 4]);
      s.msg[g % 4] = vsha256su1q_u32(partial, s.msg[(g + 2) % 4], s.msg[(g + 3) % 4]);
    }
    uint32x4_t abcd = s.abcd;
    s.abcd = vsha256hq_u32(abcd, s.efgh, sum);
    s.efgh = vsha256h2q_u32(s.efgh, abcd, sum);
  }
}

template <size_t kStreams, int... g>
ARMV8_INLINE void Rounds(Stream (&streams)[kStreams], std::integer_sequence<int, g...>) {
  (Group<g>(streams), ...);
}

// `blockCount` blocks of kStreams messages, the state of message i at states[i].
template <size_t kStreams>
void CompressStreams(uint32_t* const states[kStreams], const unsigned char* const blocks[kStreams],
                     size_t blockCount) {
  Stream streams[kStreams];
  for (size_t i = 0; i < kStreams; ++i) {
    streams[i].abcd = vld1q_u32(&states[i][0]);
    streams[i].efgh = vld1q_u32(&states[i][4]);
    streams[i].next = blocks[i];
  }
  for (size_t n = 0; n < blockCount; ++n) {
    uint32x4_t abcd[kStreams], efgh[kStreams];
    for (size_t i = 0; i < kStreams; ++i) {
      Stream& s = streams[i];
      abcd[i] = s.abcd;
      efgh[i] = s.efgh;
      // Big-endian words: the bytes of each reversed.
      for (int k = 0; k < 4; ++k)
        s.msg[k] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(s.next + 16 * k)));
    }
    Rounds(streams, std::make_integer_sequence<int, 16>());
    for (size_t i = 0; i < kStreams; ++i) {
      Stream& s = streams[i];
      s.abcd = vaddq_u32(s.abcd, abcd[i]);
      s.efgh = vaddq_u32(s.efgh, efgh[i]);
      s.next += 64;
    }
  }
  for (size_t i = 0; i < kStreams; ++i) {
    vst1q_u32(&states[i][0], streams[i].abcd);
    vst1q_u32(&states[i][4], streams[i].efgh);
  }
  // The schedule holds words of the caller's data; leave none behind where
  // the streams were spilled. The empty asm keeps the fill from being
  // dropped as a dead store.
  std::memset(static_cast<void*>(streams), 0, sizeof streams);
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "m"(streams));
#endif
}

}  // namespace

void Sha256CompressBlocksArmv8(uint32_t state[8], const unsigned char* blocks, size_t blockCount) {
  uint32_t* states[1] = {state};
  const unsigned char* starts[1] = {blocks};
  CompressStreams<1>(states, starts, blockCount);
}

void Sha256CompressLanesArmv8(Sha256LaneState* state, const unsigned char* const blocks[],
                              size_t blockCount) {
  uint32_t chaining[kSha256Armv8Lanes][8];
  uint32_t* states[kSha256Armv8Lanes];
  const unsigned char* busy[kSha256Armv8Lanes];
  unsigned lanes[kSha256Armv8Lanes];
  size_t count = 0;
  for (unsigned lane = 0; lane < kSha256Armv8Lanes; ++lane) {
    if (!blocks[lane]) continue;
    for (unsigned k = 0; k < 8; ++k) chaining[count][k] = state->words[k][lane];
    states[count] = chaining[count];
    busy[count] = blocks[lane];
    lanes[count++] = lane;
  }
  if (count == 0 || blockCount == 0) return;
  // One busy lane runs exactly the single stream.
  if (count == 1)
    CompressStreams<1>(states, busy, blockCount);
  else
    CompressStreams<kSha256Armv8Lanes>(states, busy, blockCount);
  for (size_t i = 0; i < count; ++i)
    for (unsigned k = 0; k < 8; ++k) state->words[k][lanes[i]] = chaining[i][k];
}
