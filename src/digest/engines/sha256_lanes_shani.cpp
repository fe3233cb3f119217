// The SHA extensions engine (SHA-NI): sha256rnds2 does two rounds, sha256msg1
// and sha256msg2 extend the schedule four words at a time. Each instruction
// waits for the one before in its message, so the lane engine runs several
// messages interleaved, one set of registers each, to keep the unit busy.
// Compiled with -msha -msse4.1.
#include <immintrin.h>

#include <utility>

#include "digest/engines/lane_streams.h"
#include "digest/engines/sha256_lane_engines.h"
#include "digest/engines/sha256_round_constants.h"

namespace {

// One message in flight: the chaining values as sha256rnds2 wants them,
// A, B, E, F in one register and C, D, G, H in the other (most significant
// word first), and the last four words of the schedule, word 4g..4g+3 in
// msg[g % 4].
struct Stream {
  __m128i abef, cdgh;
  __m128i msg[4];
  const unsigned char* next;
};

ENGINE_INLINE void LoadState(Stream& s, const uint32_t state[8]) {
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  s.abef = _mm_alignr_epi8(cdab, efgh, 8);
  s.cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

ENGINE_INLINE void StoreState(const Stream& s, uint32_t state[8]) {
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
ENGINE_INLINE void Group(Stream (&streams)[kStreams]) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const __m128i constants =
      _mm_load_si128(reinterpret_cast<const __m128i*>(&kSha256RoundConstants[4 * g]));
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
ENGINE_INLINE void Rounds(Stream (&streams)[kStreams], std::integer_sequence<int, g...>) {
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
  // the streams were spilled.
  WipeWords(streams);
}

}  // namespace

void Sha256CompressBlocksShaNi(uint32_t state[8], const unsigned char* blocks, size_t blockCount) {
  uint32_t* states[1] = {state};
  const unsigned char* starts[1] = {blocks};
  CompressStreams<1>(states, starts, blockCount);
}

void Sha256CompressLanesShaNi(Sha256LaneState* state, const unsigned char* const blocks[],
                              size_t blockCount) {
  // As many streams as lanes are busy: one busy lane runs exactly the single
  // stream.
  CompressBusyLanesAsStreams<kSha256ShaNiLanes>(
      state, blocks, blockCount,
      [](uint32_t* const states[], const unsigned char* const busy[], size_t count,
         size_t blocksEach) {
        switch (count) {
          case 1: CompressStreams<1>(states, busy, blocksEach); break;
          case 2: CompressStreams<2>(states, busy, blocksEach); break;
          default: CompressStreams<kSha256ShaNiLanes>(states, busy, blocksEach); break;
        }
      });
}
