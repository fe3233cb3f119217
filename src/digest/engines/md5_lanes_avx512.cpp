// The AVX-512 lane engine: sixteen messages per ZMM register, one per 32-bit
// lane, in two interleaved sets (32 lanes). Compiled with -mavx512f
// -mavx512vl -mavx512bw.
#include "digest/engines/avx512_lane_words.h"
#include "digest/engines/md5_lanes_simd.h"

namespace {

struct Avx512 : Avx512Words<false> {
  template <int kShift>
  static ENGINE_INLINE Word RotateLeft(Word x) {
    return _mm512_rol_epi32(x, kShift);
  }

  // Each auxiliary function is one vpternlogd, whose immediate is the
  // function's truth table over (d, b, c), d the most significant index bit.
  // vpternlogd overwrites its first operand: d, known a step early, takes
  // that place, so that the copy the compiler makes of it stays off the chain.
  static ENGINE_INLINE Word F(Word b, Word c, Word d) {
    return _mm512_ternarylogic_epi32(d, b, c, 0xb8);  // b ? c : d
  }
  static ENGINE_INLINE Word G(Word b, Word c, Word d) {
    return _mm512_ternarylogic_epi32(d, b, c, 0xca);  // d ? b : c
  }
  static ENGINE_INLINE Word H(Word b, Word c, Word d) {
    return _mm512_ternarylogic_epi32(d, b, c, 0x96);  // b ^ c ^ d
  }
  static ENGINE_INLINE Word I(Word b, Word c, Word d) {
    return _mm512_ternarylogic_epi32(d, b, c, 0x65);  // c ^ (b | ~d)
  }
};

}  // namespace

void Md5CompressLanesAvx512(Md5LaneState* state, const unsigned char* const blocks[],
                            size_t blockCount) {
  CompressLanes<Avx512, kMd5Avx512Lanes / Avx512::kWidth>(state, blocks, blockCount);
}
