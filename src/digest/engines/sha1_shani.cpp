// SHA-1 through the SHA extensions (SHA-NI): sha1rnds4 does four rounds,
// sha1nexte brings in E, and sha1msg1 and sha1msg2 extend the schedule four
// words at a time. Each instruction waits for the one before in its message,
// so the lane engine runs several messages interleaved, one set of registers
// each, to keep the unit busy. Compiled with -msha -msse4.1.
#include <immintrin.h>

#include <utility>

#include "digest/engines/engine_common.h"
#include "digest/engines/lane_streams.h"
#include "digest/engines/sha1.h"

namespace {

// One message in flight: A, B, C, D with A in the top lane, E in the top
// lane of its own register, and the schedule's words 4g..4g+3 in
// msg[g % 4], word 4g in the top lane.
struct Stream {
  __m128i abcd, e;
  __m128i msg[4];
  __m128i saved;  // abcd before the last four rounds: E of the next four
  const unsigned char* next;
};

ENGINE_INLINE void LoadState(Stream& s, const uint32_t state[5]) {
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  s.e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
}

ENGINE_INLINE void StoreState(const Stream& s, uint32_t state[5]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(s.e, 3));
}

// Rounds 4g..4g+3 of every stream, one step at a time across the streams.
// The first four groups load the block's words; from group 4 on, the words
// they take are first made from the 16 before them:
// W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]).
template <int g, size_t kStreams>
ENGINE_INLINE void Group(Stream (&streams)[kStreams]) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  for (Stream& s : streams) {
    if constexpr (g < 4) {
      __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.next + 16 * g));
      s.msg[g] = _mm_shuffle_epi8(words, byteSwap);
    } else {
      __m128i partial = _mm_sha1msg1_epu32(s.msg[g % 4], s.msg[(g + 1) % 4]);
      partial = _mm_xor_si128(partial, s.msg[(g + 2) % 4]);
      s.msg[g % 4] = _mm_sha1msg2_epu32(partial, s.msg[(g + 3) % 4]);
    }
  }
  for (Stream& s : streams) {
    __m128i e = g == 0 ? _mm_add_epi32(s.e, s.msg[0]) : _mm_sha1nexte_epu32(s.saved, s.msg[g % 4]);
    s.saved = s.abcd;
    s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, g / 5);
  }
}

template <size_t kStreams, int... g>
ENGINE_INLINE void Rounds(Stream (&streams)[kStreams], std::integer_sequence<int, g...>) {
  (Group<g>(streams), ...);
}

// `blockCount` blocks of kStreams messages, the state of message i at states[i].
template <size_t kStreams>
void CompressStreams(uint32_t* const states[], const unsigned char* const blocks[],
                     size_t blockCount) {
  Stream streams[kStreams];
  for (size_t i = 0; i < kStreams; ++i) {
    LoadState(streams[i], states[i]);
    streams[i].next = blocks[i];
  }
  for (size_t n = 0; n < blockCount; ++n) {
    __m128i abcd[kStreams], e[kStreams];
    for (size_t i = 0; i < kStreams; ++i) {
      abcd[i] = streams[i].abcd;
      e[i] = streams[i].e;
    }
    Rounds(streams, std::make_integer_sequence<int, 20>());
    for (size_t i = 0; i < kStreams; ++i) {
      Stream& s = streams[i];
      s.e = _mm_sha1nexte_epu32(s.saved, e[i]);
      s.abcd = _mm_add_epi32(s.abcd, abcd[i]);
      s.next += 64;
    }
  }
  for (size_t i = 0; i < kStreams; ++i) StoreState(streams[i], states[i]);
  // The schedule holds words of the caller's data; leave none behind where
  // the streams were spilled.
  WipeWords(streams);
}

}  // namespace

void Sha1CompressBlocksShaNi(uint32_t state[5], const unsigned char* blocks, size_t blockCount) {
  uint32_t* states[1] = {state};
  const unsigned char* starts[1] = {blocks};
  CompressStreams<1>(states, starts, blockCount);
}

void Sha1CompressLanesShaNi(Sha1LaneState* state, const unsigned char* const blocks[],
                            size_t blockCount) {
  // As many streams as lanes are busy: one busy lane runs exactly the single
  // stream.
  CompressBusyLanesAsStreams<kSha1ShaNiLanes>(
      state, blocks, blockCount,
      [](uint32_t* const states[], const unsigned char* const busy[], size_t count,
         size_t blocksEach) {
        switch (count) {
          case 1: CompressStreams<1>(states, busy, blocksEach); break;
          case 2: CompressStreams<2>(states, busy, blocksEach); break;
          default: CompressStreams<kSha1ShaNiLanes>(states, busy, blocksEach); break;
        }
      });
}
