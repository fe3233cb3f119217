// The ARMv8 SHA-256 engine: sha256h and sha256h2 do four rounds on the two
// halves of the chaining values, sha256su0 and sha256su1 extend the schedule
// four words at a time. Each instruction waits for the one before in its
// message, so the lane engine runs two messages interleaved. Compiled with
// -march=armv8-a+crypto.
#include <arm_neon.h>

#include <utility>

#include "digest/engines/lane_streams.h"
#include "digest/engines/sha256_lane_engines.h"
#include "digest/engines/sha256_round_constants.h"

namespace {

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
ENGINE_INLINE void Group(Stream (&streams)[kStreams]) {
  const uint32x4_t constants = vld1q_u32(&kSha256RoundConstants[4 * g]);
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
ENGINE_INLINE void Rounds(Stream (&streams)[kStreams], std::integer_sequence<int, g...>) {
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
  // the streams were spilled.
  WipeWords(streams);
}

}  // namespace

void Sha256CompressBlocksArmv8(uint32_t state[8], const unsigned char* blocks, size_t blockCount) {
  uint32_t* states[1] = {state};
  const unsigned char* starts[1] = {blocks};
  CompressStreams<1>(states, starts, blockCount);
}

void Sha256CompressLanesArmv8(Sha256LaneState* state, const unsigned char* const blocks[],
                              size_t blockCount) {
  // One busy lane runs exactly the single stream.
  CompressBusyLanesAsStreams<kSha256Armv8Lanes>(
      state, blocks, blockCount,
      [](uint32_t* const states[], const unsigned char* const busy[], size_t count,
         size_t blocksEach) {
        if (count == 1)
          CompressStreams<1>(states, busy, blocksEach);
        else
          CompressStreams<kSha256Armv8Lanes>(states, busy, blocksEach);
      });
}
