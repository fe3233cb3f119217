// The SHA-256 AVX2 lane engine: eight messages per YMM register, one per
// 32-bit lane. Compiled with -mavx2.
#include <immintrin.h>

#include "digest/engines/sha256_lanes_simd.h"

namespace {

struct Avx2 {
  using Word = __m256i;
  static constexpr unsigned kWidth = 8;

  static SHA256_LANES_INLINE Word Load(const uint32_t* words) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  }
  static SHA256_LANES_INLINE void Store(uint32_t* words, Word value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), value);
  }
  static SHA256_LANES_INLINE Word Add(Word x, Word y) { return _mm256_add_epi32(x, y); }
  static SHA256_LANES_INLINE Word Constant(uint32_t value) {
    return _mm256_set1_epi32(static_cast<int>(value));
  }
  template <int kShift>
  static SHA256_LANES_INLINE Word RotateRight(Word x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, kShift), _mm256_slli_epi32(x, 32 - kShift));
  }
  template <int kShift>
  static SHA256_LANES_INLINE Word ShiftRight(Word x) {
    return _mm256_srli_epi32(x, kShift);
  }
  static SHA256_LANES_INLINE Word Xor3(Word x, Word y, Word z) {
    return _mm256_xor_si256(x, _mm256_xor_si256(y, z));
  }
  // g ^ (e & (f ^ g))
  static SHA256_LANES_INLINE Word Choose(Word e, Word f, Word g) {
    return _mm256_xor_si256(g, _mm256_and_si256(e, _mm256_xor_si256(f, g)));
  }
  // (a & b) | (c & (a | b))
  static SHA256_LANES_INLINE Word Majority(Word a, Word b, Word c) {
    return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)));
  }

  // Two 8x8 transposes, one per 32-byte half of the blocks, as in
  // md5_lanes_avx2.cpp, after each word's bytes are reversed.
  static SHA256_LANES_INLINE void LoadWords(const unsigned char* const lanes[kWidth],
                                            uint32_t words[16][kWidth]) {
    const Word byteSwap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                           3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (unsigned half = 0; half < 2; ++half) {
      Word r[8];
      for (unsigned i = 0; i < 8; ++i)
        r[i] = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[i] + 32 * half)), byteSwap);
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

void Sha256CompressLanesAvx2(Sha256LaneState* state, const unsigned char* const blocks[],
                             size_t blockCount) {
  CompressLanes<Avx2>(state, blocks, blockCount);
}
