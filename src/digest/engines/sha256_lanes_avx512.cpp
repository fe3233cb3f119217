// The SHA-256 AVX-512 lane engine: sixteen messages per ZMM register, one per
// 32-bit lane; rotations are single vprord, the three-way functions single
// vpternlogd. Compiled with -mavx512f -mavx512vl -mavx512bw (vpshufb on ZMM
// for the byte order).
#include <immintrin.h>

#include "digest/engines/sha256_lanes_simd.h"

// GCC 12's AVX-512 headers pass an undefined vector to the unpack builtins,
// which -Wmaybe-uninitialized then reports (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

struct Avx512 {
  using Word = __m512i;
  static constexpr unsigned kWidth = 16;

  static SHA256_LANES_INLINE Word Load(const uint32_t* words) { return _mm512_loadu_si512(words); }
  static SHA256_LANES_INLINE void Store(uint32_t* words, Word value) {
    _mm512_storeu_si512(words, value);
  }
  static SHA256_LANES_INLINE Word Add(Word x, Word y) { return _mm512_add_epi32(x, y); }
  static SHA256_LANES_INLINE Word Constant(uint32_t value) {
    return _mm512_set1_epi32(static_cast<int>(value));
  }
  template <int kShift>
  static SHA256_LANES_INLINE Word RotateRight(Word x) {
    return _mm512_ror_epi32(x, kShift);
  }
  template <int kShift>
  static SHA256_LANES_INLINE Word ShiftRight(Word x) {
    return _mm512_srli_epi32(x, kShift);
  }
  // The immediates are truth tables over (first, second, third operand).
  static SHA256_LANES_INLINE Word Xor3(Word x, Word y, Word z) {
    return _mm512_ternarylogic_epi32(x, y, z, 0x96);
  }
  static SHA256_LANES_INLINE Word Choose(Word e, Word f, Word g) {
    return _mm512_ternarylogic_epi32(e, f, g, 0xca);  // e ? f : g
  }
  static SHA256_LANES_INLINE Word Majority(Word a, Word b, Word c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0xe8);
  }

  // A 16x16 transpose of 32-bit words, as in md5_lanes_avx512.cpp: row i is
  // lane i's whole block, each word's bytes reversed first.
  static SHA256_LANES_INLINE void LoadWords(const unsigned char* const lanes[kWidth],
                                            uint32_t words[16][kWidth]) {
    const Word byteSwap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    Word r[16];
    for (unsigned i = 0; i < 16; ++i)
      r[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(lanes[i]), byteSwap);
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

void Sha256CompressLanesAvx512(Sha256LaneState* state, const unsigned char* const blocks[],
                               size_t blockCount) {
  CompressLanes<Avx512>(state, blocks, blockCount);
}
