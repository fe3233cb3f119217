// The SSE2 lane engine: four messages per XMM register, one per 32-bit
// lane, in two interleaved sets (8 lanes). Compiled with -msse2.
#include <emmintrin.h>

#include "digest/engines/md5_lanes_simd.h"

namespace {

struct Sse2 {
  using Word = __m128i;
  static constexpr unsigned kWidth = 4;

  static ENGINE_INLINE Word Load(const uint32_t* words) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  }
  static ENGINE_INLINE void Store(uint32_t* words, Word value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), value);
  }
  static ENGINE_INLINE Word Add(Word x, Word y) { return _mm_add_epi32(x, y); }
  static ENGINE_INLINE Word Constant(uint32_t value) {
    return _mm_set1_epi32(static_cast<int>(value));
  }
  template <int kShift>
  static ENGINE_INLINE Word RotateLeft(Word x) {
    return _mm_or_si128(_mm_slli_epi32(x, kShift), _mm_srli_epi32(x, 32 - kShift));
  }

  // d ^ (b & (c ^ d)): c ^ d is ready before b.
  static ENGINE_INLINE Word F(Word b, Word c, Word d) {
    return _mm_xor_si128(d, _mm_and_si128(b, _mm_xor_si128(c, d)));
  }
  // (b & d) | (c & ~d); andnot(d, c) is c & ~d.
  static ENGINE_INLINE Word G(Word b, Word c, Word d) {
    return _mm_or_si128(_mm_and_si128(b, d), _mm_andnot_si128(d, c));
  }
  static ENGINE_INLINE Word H(Word b, Word c, Word d) {
    return _mm_xor_si128(b, _mm_xor_si128(c, d));
  }
  // c ^ (b | ~d)
  static ENGINE_INLINE Word I(Word b, Word c, Word d) {
    return _mm_xor_si128(c, _mm_or_si128(b, _mm_xor_si128(d, _mm_set1_epi32(-1))));
  }

  // Four 4x4 transposes: row i of each is 16 bytes of lane i.
  static ENGINE_INLINE void LoadWords(const unsigned char* const lanes[kWidth],
                                         uint32_t words[16][kWidth]) {
    for (unsigned j = 0; j < 4; ++j) {
      Word r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[0] + 16 * j));
      Word r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[1] + 16 * j));
      Word r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[2] + 16 * j));
      Word r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[3] + 16 * j));
      Word t0 = _mm_unpacklo_epi32(r0, r1);  // r0w0 r1w0 r0w1 r1w1
      Word t1 = _mm_unpacklo_epi32(r2, r3);
      Word t2 = _mm_unpackhi_epi32(r0, r1);  // r0w2 r1w2 r0w3 r1w3
      Word t3 = _mm_unpackhi_epi32(r2, r3);
      Store(words[4 * j + 0], _mm_unpacklo_epi64(t0, t1));
      Store(words[4 * j + 1], _mm_unpackhi_epi64(t0, t1));
      Store(words[4 * j + 2], _mm_unpacklo_epi64(t2, t3));
      Store(words[4 * j + 3], _mm_unpackhi_epi64(t2, t3));
    }
  }
};

}  // namespace

void Md5CompressLanesSse2(Md5LaneState* state, const unsigned char* const blocks[],
                          size_t blockCount) {
  CompressLanes<Sse2, kMd5Sse2Lanes / Sse2::kWidth>(state, blocks, blockCount);
}
