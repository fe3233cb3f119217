// The body shared by the SHA-256 multi-buffer lane engines (AVX2, AVX-512):
// one message per 32-bit lane of a vector, all lanes through the same round at
// once. Shaped like md5_lanes_simd.h: each engine file is compiled with its
// own instruction-set flags, defines a vector type with the few operations
// below, and instantiates CompressLanes with it; the template lives in an
// anonymous namespace, so every engine file gets its own copy.
#ifndef HASHTALLY_DIGEST_ENGINES_SHA256_LANES_SIMD_H
#define HASHTALLY_DIGEST_ENGINES_SHA256_LANES_SIMD_H

#include <cstddef>
#include <cstdint>

#include "digest/engines/engine_common.h"
#include "digest/engines/sha256_lane_engines.h"
#include "digest/engines/sha256_lanes.h"
#include "digest/engines/sha256_round_constants.h"

namespace {

// A vector type V provides, for kWidth lanes of 32-bit words:
//   Word; kWidth; Load(const uint32_t*), Store(uint32_t*, Word) (any
//   alignment); Add, Constant(uint32_t), RotateRight<shift>,
//   ShiftRight<shift>, Xor3; Choose(e, f, g) and Majority(a, b, c) of FIPS
//   180-4; and LoadWords(lanes, words), which reads one 64-byte block from
//   each of kWidth lanes and writes its big-endian word k of lane i to
//   words[k][i].
template <class V>
ENGINE_INLINE typename V::Word BigSigma0(typename V::Word x) {
  return V::Xor3(V::template RotateRight<2>(x), V::template RotateRight<13>(x),
                 V::template RotateRight<22>(x));
}
template <class V>
ENGINE_INLINE typename V::Word BigSigma1(typename V::Word x) {
  return V::Xor3(V::template RotateRight<6>(x), V::template RotateRight<11>(x),
                 V::template RotateRight<25>(x));
}
template <class V>
ENGINE_INLINE typename V::Word SmallSigma0(typename V::Word x) {
  return V::Xor3(V::template RotateRight<7>(x), V::template RotateRight<18>(x),
                 V::template ShiftRight<3>(x));
}
template <class V>
ENGINE_INLINE typename V::Word SmallSigma1(typename V::Word x) {
  return V::Xor3(V::template RotateRight<17>(x), V::template RotateRight<19>(x),
                 V::template ShiftRight<10>(x));
}

// The 64 rounds of one block of every lane, as in sha256.cpp: the schedule
// keeps the last 16 words in `w`, each replaced in place by the word 16
// rounds on, and sixteen rounds are written out so that the chaining values
// rotate through the names.
template <class V>
ENGINE_INLINE void Rounds(typename V::Word (&chain)[8], uint32_t (&w)[16][V::kWidth]) {
  using Word = typename V::Word;
  Word a = chain[0], b = chain[1], c = chain[2], d = chain[3];
  Word e = chain[4], f = chain[5], g = chain[6], h = chain[7];

#define SHA256_LANES_ROUND(a, b, c, d, e, f, g, h, i, schedule)                            \
  {                                                                                        \
    Word word = V::Load(w[(i) & 15]);                                                      \
    if (schedule) {                                                                        \
      word = V::Add(V::Add(word, SmallSigma1<V>(V::Load(w[((i) + 14) & 15]))),             \
                    V::Add(V::Load(w[((i) + 9) & 15]),                                     \
                           SmallSigma0<V>(V::Load(w[((i) + 1) & 15]))));                   \
      V::Store(w[(i) & 15], word);                                                         \
    }                                                                                      \
    Word t1 = V::Add(V::Add(h, V::Constant(kSha256RoundConstants[round + (i)])),           \
                     V::Add(word, V::Choose(e, f, g)));                                    \
    t1 = V::Add(t1, BigSigma1<V>(e));                                                      \
    d = V::Add(d, t1);                                                                     \
    h = V::Add(t1, V::Add(BigSigma0<V>(a), V::Majority(a, b, c)));                         \
  }
#define SHA256_LANES_16_ROUNDS(schedule)                   \
  SHA256_LANES_ROUND(a, b, c, d, e, f, g, h, 0, schedule)  \
  SHA256_LANES_ROUND(h, a, b, c, d, e, f, g, 1, schedule)  \
  SHA256_LANES_ROUND(g, h, a, b, c, d, e, f, 2, schedule)  \
  SHA256_LANES_ROUND(f, g, h, a, b, c, d, e, 3, schedule)  \
  SHA256_LANES_ROUND(e, f, g, h, a, b, c, d, 4, schedule)  \
  SHA256_LANES_ROUND(d, e, f, g, h, a, b, c, 5, schedule)  \
  SHA256_LANES_ROUND(c, d, e, f, g, h, a, b, 6, schedule)  \
  SHA256_LANES_ROUND(b, c, d, e, f, g, h, a, 7, schedule)  \
  SHA256_LANES_ROUND(a, b, c, d, e, f, g, h, 8, schedule)  \
  SHA256_LANES_ROUND(h, a, b, c, d, e, f, g, 9, schedule)  \
  SHA256_LANES_ROUND(g, h, a, b, c, d, e, f, 10, schedule) \
  SHA256_LANES_ROUND(f, g, h, a, b, c, d, e, 11, schedule) \
  SHA256_LANES_ROUND(e, f, g, h, a, b, c, d, 12, schedule) \
  SHA256_LANES_ROUND(d, e, f, g, h, a, b, c, 13, schedule) \
  SHA256_LANES_ROUND(c, d, e, f, g, h, a, b, 14, schedule) \
  SHA256_LANES_ROUND(b, c, d, e, f, g, h, a, 15, schedule)
  {
    const int round = 0;
    SHA256_LANES_16_ROUNDS(false)
  }
  for (int round = 16; round < 64; round += 16) {
    SHA256_LANES_16_ROUNDS(true)
  }
#undef SHA256_LANES_16_ROUNDS
#undef SHA256_LANES_ROUND

  chain[0] = V::Add(chain[0], a);
  chain[1] = V::Add(chain[1], b);
  chain[2] = V::Add(chain[2], c);
  chain[3] = V::Add(chain[3], d);
  chain[4] = V::Add(chain[4], e);
  chain[5] = V::Add(chain[5], f);
  chain[6] = V::Add(chain[6], g);
  chain[7] = V::Add(chain[7], h);
}

template <class V>
void CompressLanes(Sha256LaneState* state, const unsigned char* const blocks[],
                   size_t blockCount) {
  constexpr unsigned kLanes = V::kWidth;
  static_assert(kLanes <= kSha256MaxLanes, "more lanes than the state holds");
  const unsigned char* next[kLanes];
  size_t stride[kLanes];
  unsigned busy = StartLaneBlocks<kLanes>(blocks, next, stride);
  if (busy == 0 || blockCount == 0) return;

  typename V::Word chain[8];
  for (unsigned k = 0; k < 8; ++k) chain[k] = V::Load(state->words[k]);
  // The transposed words as plain integers, stored and read with unaligned
  // moves: GCC for Windows cannot align the stack beyond 16 bytes (see
  // CMakeLists.txt for the registers it spills).
  uint32_t words[16][kLanes];
  for (size_t n = 0; n < blockCount; ++n) {
    V::LoadWords(next, words);
    for (unsigned i = 0; i < kLanes; ++i) next[i] += stride[i];
    Rounds<V>(chain, words);
  }
  for (unsigned k = 0; k < 8; ++k) StoreLaneWord<V>(state->words[k], chain[k], blocks, busy == kLanes);
  WipeWords(words);
}

}  // namespace

#endif
