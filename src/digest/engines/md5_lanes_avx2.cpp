// The AVX2 lane engine: eight messages per YMM register, one per 32-bit
// lane, in two interleaved sets (16 lanes). Compiled with -mavx2.
#include "digest/engines/avx2_lane_words.h"
#include "digest/engines/md5_lanes_simd.h"

namespace {

struct Avx2 : Avx2Words<false> {
  template <int kShift>
  static ENGINE_INLINE Word RotateLeft(Word x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, kShift), _mm256_srli_epi32(x, 32 - kShift));
  }

  // d ^ (b & (c ^ d)): c ^ d is ready before b.
  static ENGINE_INLINE Word F(Word b, Word c, Word d) {
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
  }
  // (b & d) | (c & ~d); andnot(d, c) is c & ~d.
  static ENGINE_INLINE Word G(Word b, Word c, Word d) {
    return _mm256_or_si256(_mm256_and_si256(b, d), _mm256_andnot_si256(d, c));
  }
  static ENGINE_INLINE Word H(Word b, Word c, Word d) {
    return _mm256_xor_si256(b, _mm256_xor_si256(c, d));
  }
  // c ^ (b | ~d)
  static ENGINE_INLINE Word I(Word b, Word c, Word d) {
    return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
  }
};

}  // namespace

void Md5CompressLanesAvx2(Md5LaneState* state, const unsigned char* const blocks[],
                          size_t blockCount) {
  CompressLanes<Avx2, kMd5Avx2Lanes / Avx2::kWidth>(state, blocks, blockCount);
}
