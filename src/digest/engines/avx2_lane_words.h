// The AVX2 words of the lane engines of both digests: eight 32-bit lanes per
// YMM register, their loads, stores and additions, and the transpose that
// turns one 64-byte block from each of eight lanes into word-major rows. Each
// digest's engine file (compiled with -mavx2) adds its rotations and
// auxiliary functions.
#ifndef HASHTALLY_DIGEST_ENGINES_AVX2_LANE_WORDS_H
#define HASHTALLY_DIGEST_ENGINES_AVX2_LANE_WORDS_H

#include <immintrin.h>

#include <cstdint>

#include "digest/engines/engine_common.h"

namespace {

// kBigEndian: the block's words are read most significant byte first
// (SHA-256), not least (MD5).
template <bool kBigEndian>
struct Avx2Words {
  using Word = __m256i;
  static constexpr unsigned kWidth = 8;

  static ENGINE_INLINE Word Load(const uint32_t* words) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  }
  static ENGINE_INLINE void Store(uint32_t* words, Word value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), value);
  }
  static ENGINE_INLINE Word Add(Word x, Word y) { return _mm256_add_epi32(x, y); }
  static ENGINE_INLINE Word Constant(uint32_t value) {
    return _mm256_set1_epi32(static_cast<int>(value));
  }

  // Eight words of one block, each word's bytes reversed when big-endian.
  static ENGINE_INLINE Word LoadBlockWords(const unsigned char* bytes) {
    Word words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    if constexpr (kBigEndian)
      words = _mm256_shuffle_epi8(words, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8,
                                                          15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                                          11, 10, 9, 8, 15, 14, 13, 12));
    return words;
  }

  // Two 8x8 transposes, one per 32-byte half of the blocks.
  static ENGINE_INLINE void LoadWords(const unsigned char* const lanes[kWidth],
                                      uint32_t words[16][kWidth]) {
    for (unsigned half = 0; half < 2; ++half) {
      Word r[8];
      for (unsigned i = 0; i < 8; ++i) r[i] = LoadBlockWords(lanes[i] + 32 * half);
      // Pairs of lanes: t[2p] holds words 0, 1 | 4, 5 and t[2p + 1] words
      // 2, 3 | 6, 7 of lanes 2p and 2p + 1, interleaved.
      Word t[8];
      for (unsigned p = 0; p < 4; ++p) {
        t[2 * p] = _mm256_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
        t[2 * p + 1] = _mm256_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
      }
      // Quads of lanes: u[4q + m] holds word m | m + 4 of lanes 4q..4q+3.
      Word u[8];
      for (unsigned q = 0; q < 2; ++q) {
        u[4 * q + 0] = _mm256_unpacklo_epi64(t[4 * q], t[4 * q + 2]);
        u[4 * q + 1] = _mm256_unpackhi_epi64(t[4 * q], t[4 * q + 2]);
        u[4 * q + 2] = _mm256_unpacklo_epi64(t[4 * q + 1], t[4 * q + 3]);
        u[4 * q + 3] = _mm256_unpackhi_epi64(t[4 * q + 1], t[4 * q + 3]);
      }
      // The low 128-bit halves of both quads make word m, the high ones m + 4.
      for (unsigned m = 0; m < 4; ++m) {
        Store(words[8 * half + m], _mm256_permute2x128_si256(u[m], u[4 + m], 0x20));
        Store(words[8 * half + m + 4], _mm256_permute2x128_si256(u[m], u[4 + m], 0x31));
      }
    }
  }
};

}  // namespace

#endif
