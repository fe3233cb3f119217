// SHA-1 through the SHA extensions (SHA-NI): sha1rnds4 does four rounds,
// sha1nexte brings in E, and sha1msg1 and sha1msg2 extend the schedule four
// words at a time. One message at a time. Compiled with -msha -msse4.1.
#include <immintrin.h>

#include <utility>

#include "digest/engines/engine_common.h"
#include "digest/engines/sha1.h"

namespace {

// A, B, C, D with A in the top lane, E in the top lane of its own register,
// and the schedule's words 4g..4g+3 in msg[g % 4], word 4g in the top lane.
struct Registers {
  __m128i abcd, e;
  __m128i msg[4];
  __m128i saved;  // abcd before the last four rounds: E of the next four
};

// Rounds 4g..4g+3; from group 4 on, the words they take are first made
// from the 16 before them: W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]).
template <int g>
ENGINE_INLINE void Group(Registers& r) {
  if constexpr (g >= 4) {
    __m128i partial = _mm_sha1msg1_epu32(r.msg[g % 4], r.msg[(g + 1) % 4]);
    partial = _mm_xor_si128(partial, r.msg[(g + 2) % 4]);
    r.msg[g % 4] = _mm_sha1msg2_epu32(partial, r.msg[(g + 3) % 4]);
  }
  __m128i e = g == 0 ? _mm_add_epi32(r.e, r.msg[0]) : _mm_sha1nexte_epu32(r.saved, r.msg[g % 4]);
  r.saved = r.abcd;
  r.abcd = _mm_sha1rnds4_epu32(r.abcd, e, g / 5);
}

template <int... g>
ENGINE_INLINE void Rounds(Registers& r, std::integer_sequence<int, g...>) {
  (Group<g>(r), ...);
}

}  // namespace

void Sha1CompressBlocksShaNi(uint32_t state[5], const unsigned char* blocks, size_t blockCount) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  Registers r;
  r.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  r.e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (size_t n = 0; n < blockCount; ++n) {
    const unsigned char* block = blocks + 64 * n;
    for (int i = 0; i < 4; ++i) {
      __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
      r.msg[i] = _mm_shuffle_epi8(words, byteSwap);
    }
    __m128i abcd = r.abcd, e = r.e;
    Rounds(r, std::make_integer_sequence<int, 20>());
    r.e = _mm_sha1nexte_epu32(r.saved, e);
    r.abcd = _mm_add_epi32(r.abcd, abcd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(r.abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(r.e, 3));
  // The schedule holds words of the caller's data.
  WipeWords(r);
}
