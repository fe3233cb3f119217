// The AVX-512 words of the lane engines of both digests: sixteen 32-bit lanes
// per ZMM register, their loads, stores and additions, and the transpose that
// turns one 64-byte block from each of sixteen lanes into word-major rows.
// Each digest's engine file (compiled with -mavx512f -mavx512vl -mavx512bw)
// adds its rotations and auxiliary functions.
#ifndef HASHTALLY_DIGEST_ENGINES_AVX512_LANE_WORDS_H
#define HASHTALLY_DIGEST_ENGINES_AVX512_LANE_WORDS_H

#include <immintrin.h>

#include <cstdint>

#include "digest/engines/engine_common.h"

// GCC 12's AVX-512 headers pass an undefined vector to the unpack builtins,
// which -Wmaybe-uninitialized then reports (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// kBigEndian: the block's words are read most significant byte first
// (SHA-256, vpshufb on ZMM), not least (MD5).
template <bool kBigEndian>
struct Avx512Words {
  using Word = __m512i;
  static constexpr unsigned kWidth = 16;

  static ENGINE_INLINE Word Load(const uint32_t* words) { return _mm512_loadu_si512(words); }
  static ENGINE_INLINE void Store(uint32_t* words, Word value) {
    _mm512_storeu_si512(words, value);
  }
  static ENGINE_INLINE Word Add(Word x, Word y) { return _mm512_add_epi32(x, y); }
  static ENGINE_INLINE Word Constant(uint32_t value) {
    return _mm512_set1_epi32(static_cast<int>(value));
  }

  // One lane's whole block, each word's bytes reversed when big-endian.
  static ENGINE_INLINE Word LoadBlock(const unsigned char* bytes) {
    Word words = _mm512_loadu_si512(bytes);
    if constexpr (kBigEndian)
      words = _mm512_shuffle_epi8(
          words, _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203));
    return words;
  }

  // A 16x16 transpose of 32-bit words: row i is lane i's whole block.
  static ENGINE_INLINE void LoadWords(const unsigned char* const lanes[kWidth],
                                      uint32_t words[16][kWidth]) {
    Word r[16];
    for (unsigned i = 0; i < 16; ++i) r[i] = LoadBlock(lanes[i]);
    // Within each 128-bit chunk q: t[2p] holds words 4q, 4q+1 and t[2p + 1]
    // words 4q+2, 4q+3 of lanes 2p and 2p + 1, interleaved.
    Word t[16];
    for (unsigned p = 0; p < 8; ++p) {
      t[2 * p] = _mm512_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
      t[2 * p + 1] = _mm512_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
    }
    // v[4g + m], chunk q: word 4q + m of lanes 4g..4g+3.
    Word v[16];
    for (unsigned g = 0; g < 4; ++g) {
      v[4 * g + 0] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
      v[4 * g + 1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
      v[4 * g + 2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
      v[4 * g + 3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    // Word 4q + m gathers chunk q of v[m], v[4 + m], v[8 + m], v[12 + m]: a 4x4
    // transpose of 128-bit chunks, in two rounds of shuffles.
    for (unsigned m = 0; m < 4; ++m) {
      Word s0 = _mm512_shuffle_i32x4(v[m], v[4 + m], _MM_SHUFFLE(1, 0, 1, 0));
      Word s1 = _mm512_shuffle_i32x4(v[m], v[4 + m], _MM_SHUFFLE(3, 2, 3, 2));
      Word s2 = _mm512_shuffle_i32x4(v[8 + m], v[12 + m], _MM_SHUFFLE(1, 0, 1, 0));
      Word s3 = _mm512_shuffle_i32x4(v[8 + m], v[12 + m], _MM_SHUFFLE(3, 2, 3, 2));
      Store(words[m], _mm512_shuffle_i32x4(s0, s2, _MM_SHUFFLE(2, 0, 2, 0)));
      Store(words[4 + m], _mm512_shuffle_i32x4(s0, s2, _MM_SHUFFLE(3, 1, 3, 1)));
      Store(words[8 + m], _mm512_shuffle_i32x4(s1, s3, _MM_SHUFFLE(2, 0, 2, 0)));
      Store(words[12 + m], _mm512_shuffle_i32x4(s1, s3, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
};

}  // namespace

#endif
