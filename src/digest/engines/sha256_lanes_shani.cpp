// The SHA extensions engine (SHA-NI): sha256rnds2 does two rounds, sha256msg1
// and sha256msg2 extend the schedule four words at a time. Each instruction
// waits for the one before in its message, so the lane engine runs several
// messages interleaved, one set of registers each, to keep the unit busy.
// Compiled with -msha -msse4.1.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "digest/engines/sha256_lane_engines.h"

#if defined(__GNUC__) || defined(__clang__)
#define SHANI_INLINE inline __attribute__((always_inline))
#else
#define SHANI_INLINE inline
#endif

namespace {

// The round constants (FIPS 180-4, section 4.2.2), four to a vector.
alignas(16) const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// One message in flight: the chaining values as sha256rnds2 wants them,
// A, B, E, F in one register and C, D, G, H in the other (most significant
// word first), and the last four words of the schedule, word 4g..4g+3 in
// msg[g % 4].
struct Stream {
  __m128i abef, cdgh;
  __m128i msg[4];
  const unsigned char* next;
};

SHANI_INLINE void LoadState(Stream& s, const uint32_t state[8]) {
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  s.abef = _mm_alignr_epi8(cdab, efgh, 8);
  s.cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

SHANI_INLINE void StoreState(const Stream& s, uint32_t state[8]) {
  __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
  __m128i dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  __m128i hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

// Rounds 4g..4g+3 of every stream, one step at a time across the streams.
// Words 4g+4..4g+7 are finished (sha256msg2) in group g, from the partial
// sums sha256msg1 started two groups before.
template <int g, size_t kStreams>
SHANI_INLINE void Group(Stream (&streams)[kStreams]) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const __m128i constants =
      _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g]));
  __m128i sums[kStreams];
  for (Stream& s : streams) {
    if constexpr (g < 4) {
      __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.next + 16 * g));
      s.msg[g % 4] = _mm_shuffle_epi8(words, byteSwap);
    }
  }
  for (size_t i = 0; i < kStreams; ++i) {
    Stream& s = streams[i];
    sums[i] = _mm_add_epi32(s.msg[g % 4], constants);
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, sums[i]);
  }
  if constexpr (g >= 3 && g <= 14) {
    for (Stream& s : streams) {
      __m128i& next = s.msg[(g + 1) % 4];
      next = _mm_add_epi32(next, _mm_alignr_epi8(s.msg[g % 4], s.msg[(g + 3) % 4], 4));
      next = _mm_sha256msg2_epu32(next, s.msg[g % 4]);
    }
  }
  for (size_t i = 0; i < kStreams; ++i) {
    Stream& s = streams[i];
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(sums[i], 0x0E));
  }
  if constexpr (g >= 1 && g <= 12) {
    for (Stream& s : streams) {
      __m128i& previous = s.msg[(g + 3) % 4];
      previous = _mm_sha256msg1_epu32(previous, s.msg[g % 4]);
    }
  }
}

template <size_t kStreams, int... g>
SHANI_INLINE void Rounds(Stream (&streams)[kStreams], std::integer_sequence<int, g...>) {
  (Group<g>(streams), ...);
}

// `blockCount` blocks of kStreams messages, the state of message i at states[i].
template <size_t kStreams>
void CompressStreams(uint32_t* const states[kStreams], const unsigned char* const blocks[kStreams],
                     size_t blockCount) {
  Stream streams[kStreams];
  for (size_t i = 0; i < kStreams; ++i) {
    LoadState(streams[i], states[i]);
    streams[i].next = blocks[i];
  }
  for (size_t n = 0; n < blockCount; ++n) {
    __m128i abef[kStreams], cdgh[kStreams];
    for (size_t i = 0; i < kStreams; ++i) {
      abef[i] = streams[i].abef;
      cdgh[i] = streams[i].cdgh;
    }
    Rounds(streams, std::make_integer_sequence<int, 16>());
    for (size_t i = 0; i < kStreams; ++i) {
      Stream& s = streams[i];
      s.abef = _mm_add_epi32(s.abef, abef[i]);
      s.cdgh = _mm_add_epi32(s.cdgh, cdgh[i]);
      s.next += 64;
    }
  }
  for (size_t i = 0; i < kStreams; ++i) StoreState(streams[i], states[i]);
  // The schedule holds words of the caller's data; leave none behind where
  // the streams were spilled. The empty asm keeps the fill from being
  // dropped as a dead store.
  std::memset(static_cast<void*>(streams), 0, sizeof streams);
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "m"(streams));
#endif
}

}  // namespace

void Sha256CompressBlocksShaNi(uint32_t state[8], const unsigned char* blocks, size_t blockCount) {
  uint32_t* states[1] = {state};
  const unsigned char* starts[1] = {blocks};
  CompressStreams<1>(states, starts, blockCount);
}

void Sha256CompressLanesShaNi(Sha256LaneState* state, const unsigned char* const blocks[],
                              size_t blockCount) {
  uint32_t chaining[kSha256ShaNiLanes][8];
  uint32_t* states[kSha256ShaNiLanes];
  const unsigned char* busy[kSha256ShaNiLanes];
  unsigned lanes[kSha256ShaNiLanes];
  size_t count = 0;
  for (unsigned lane = 0; lane < kSha256ShaNiLanes; ++lane) {
    if (!blocks[lane]) continue;
    for (unsigned k = 0; k < 8; ++k) chaining[count][k] = state->words[k][lane];
    states[count] = chaining[count];
    busy[count] = blocks[lane];
    lanes[count++] = lane;
  }
  if (count == 0 || blockCount == 0) return;
  // As many streams as lanes are busy: an idle lane costs nothing, and one
  // busy lane runs exactly the single stream.
  switch (count) {
    case 1: CompressStreams<1>(states, busy, blockCount); break;
    case 2: CompressStreams<2>(states, busy, blockCount); break;
    default: CompressStreams<kSha256ShaNiLanes>(states, busy, blockCount); break;
  }
  for (size_t i = 0; i < count; ++i)
    for (unsigned k = 0; k < 8; ++k) state->words[k][lanes[i]] = chaining[i][k];
}
