// The SHA-256 AVX-512 lane engine: sixteen messages per ZMM register, one per
// 32-bit lane; rotations are single vprord, the three-way functions single
// vpternlogd. Compiled with -mavx512f -mavx512vl -mavx512bw (vpshufb on ZMM
// for the byte order).
#include "digest/engines/avx512_lane_words.h"
#include "digest/engines/sha256_lanes_simd.h"

namespace {

struct Avx512 : Avx512Words<true> {
  template <int kShift>
  static ENGINE_INLINE Word RotateRight(Word x) {
    return _mm512_ror_epi32(x, kShift);
  }
  template <int kShift>
  static ENGINE_INLINE Word ShiftRight(Word x) {
    return _mm512_srli_epi32(x, kShift);
  }
  // The immediates are truth tables over (first, second, third operand).
  static ENGINE_INLINE Word Xor3(Word x, Word y, Word z) {
    return _mm512_ternarylogic_epi32(x, y, z, 0x96);
  }
  static ENGINE_INLINE Word Choose(Word e, Word f, Word g) {
    return _mm512_ternarylogic_epi32(e, f, g, 0xca);  // e ? f : g
  }
  static ENGINE_INLINE Word Majority(Word a, Word b, Word c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0xe8);
  }
};

}  // namespace

void Sha256CompressLanesAvx512(Sha256LaneState* state, const unsigned char* const blocks[],
                               size_t blockCount) {
  CompressLanes<Avx512>(state, blocks, blockCount);
}
