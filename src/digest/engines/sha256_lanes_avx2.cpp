// The SHA-256 AVX2 lane engine: eight messages per YMM register, one per
// 32-bit lane. Compiled with -mavx2.
#include "digest/engines/avx2_lane_words.h"
#include "digest/engines/sha256_lanes_simd.h"

namespace {

struct Avx2 : Avx2Words<true> {
  template <int kShift>
  static ENGINE_INLINE Word RotateRight(Word x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, kShift), _mm256_slli_epi32(x, 32 - kShift));
  }
  template <int kShift>
  static ENGINE_INLINE Word ShiftRight(Word x) {
    return _mm256_srli_epi32(x, kShift);
  }
  static ENGINE_INLINE Word Xor3(Word x, Word y, Word z) {
    return _mm256_xor_si256(x, _mm256_xor_si256(y, z));
  }
  // g ^ (e & (f ^ g))
  static ENGINE_INLINE Word Choose(Word e, Word f, Word g) {
    return _mm256_xor_si256(g, _mm256_and_si256(e, _mm256_xor_si256(f, g)));
  }
  // (a & b) | (c & (a | b))
  static ENGINE_INLINE Word Majority(Word a, Word b, Word c) {
    return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)));
  }
};

}  // namespace

void Sha256CompressLanesAvx2(Sha256LaneState* state, const unsigned char* const blocks[],
                             size_t blockCount) {
  CompressLanes<Avx2>(state, blocks, blockCount);
}
