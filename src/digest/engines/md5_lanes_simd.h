// The body shared by the SIMD lane engines, and their entry points.
//
// Each engine file (md5_lanes_<name>.cpp) is compiled with its own
// instruction-set flags, defines a vector type with the few operations below,
// and instantiates CompressLanes with it. The template lives in an anonymous
// namespace, so that every engine file gets its own copy: the linker can
// never pick an AVX-512 build of a shared function for the SSE2 engine.
#ifndef HASHTALLY_DIGEST_ENGINES_MD5_LANES_SIMD_H
#define HASHTALLY_DIGEST_ENGINES_MD5_LANES_SIMD_H

#include <cstddef>
#include <cstdint>

#include "digest/engines/engine_common.h"
#include "digest/engines/md5_lane_steps.h"
#include "digest/engines/md5_lanes.h"

// x86-64 only; the dispatch in md5_lanes.cpp calls them once CPUID and XGETBV
// have shown that the CPU and the operating system support their registers.
void Md5CompressLanesSse2(Md5LaneState* state, const unsigned char* const blocks[],
                          size_t blockCount);
void Md5CompressLanesAvx2(Md5LaneState* state, const unsigned char* const blocks[],
                          size_t blockCount);
void Md5CompressLanesAvx512(Md5LaneState* state, const unsigned char* const blocks[],
                            size_t blockCount);

// Each engine runs two interleaved sets of lanes, two vectors' worth: one set
// alone waits on its dependency chain most of the time (see Rounds). On the
// development machine the second set doubled the throughput of every engine,
// at nearly no cost when only a few lanes are busy.
constexpr unsigned kMd5Sse2Lanes = 2 * 4;
constexpr unsigned kMd5Avx2Lanes = 2 * 8;
constexpr unsigned kMd5Avx512Lanes = 2 * 16;

namespace {

// A vector type V provides, for kWidth lanes of 32-bit words:
//   Word; kWidth; Load(const uint32_t*), Store(uint32_t*, Word) (any alignment);
//   Add, Constant(uint32_t), RotateLeft<shift>; the auxiliary functions
//   F, G, H, I of RFC 1321 over (b, c, d); and LoadWords(lanes, words), which
//   reads one 64-byte block from each of kWidth lanes and writes word k of
//   lane i to words[k][i].
//
// The words are transposed once per block with loads and shuffles rather than
// gathered at each step: a gather costs far more than the shuffles, and each
// word is used four times.
template <class V>
struct Chain {
  typename V::Word a, b, c, d;
};

// Makes the compiler treat `value` as unknown from here on, so that it cannot
// regroup a step's additions and put the constant's on the dependency chain
// (as Settle does in md5.cpp).
template <class Word>
ENGINE_INLINE Word Settle(Word value) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+v"(value));
#endif
  return value;
}

template <class V, int kShift>
ENGINE_INLINE typename V::Word Step(typename V::Word a, typename V::Word b,
                                       typename V::Word function, const uint32_t* word,
                                       uint32_t constant) {
  // The word and the constant are added before the function of b is known.
  a = Settle(V::Add(a, V::Add(V::Load(word), V::Constant(constant))));
  a = V::Add(a, function);
  return V::Add(V::template RotateLeft<kShift>(a), b);
}

// The 64 steps over kSets independent sets of lanes, step by step in turn:
// each step waits for the one before in its own set, so a second set gives
// the core independent work to fill that wait with.
template <class V, unsigned kSets>
ENGINE_INLINE void Rounds(Chain<V> (&chains)[kSets],
                             const uint32_t (&words)[kSets][16][V::kWidth]) {
#define MD5_LANES_STEP(f, a, b, c, d, k, t, s)                                          \
  for (unsigned set = 0; set < kSets; ++set) {                                          \
    Chain<V>& x = chains[set];                                                          \
    x.a = Step<V, s>(x.a, x.b, V::f(x.b, x.c, x.d), words[set][k], t);                  \
  }
  MD5_LANE_STEPS(MD5_LANES_STEP)
#undef MD5_LANES_STEP
}

template <class V>
ENGINE_INLINE Chain<V> LoadChain(const Md5LaneState* state, unsigned first) {
  return {V::Load(&state->words[0][first]), V::Load(&state->words[1][first]),
          V::Load(&state->words[2][first]), V::Load(&state->words[3][first])};
}

template <class V>
ENGINE_INLINE void StoreChain(Md5LaneState* state, unsigned first, const Chain<V>& chain,
                                 const unsigned char* const blocks[], bool allBusy) {
  StoreLaneWord<V>(&state->words[0][first], chain.a, blocks + first, allBusy);
  StoreLaneWord<V>(&state->words[1][first], chain.b, blocks + first, allBusy);
  StoreLaneWord<V>(&state->words[2][first], chain.c, blocks + first, allBusy);
  StoreLaneWord<V>(&state->words[3][first], chain.d, blocks + first, allBusy);
}

template <class V, unsigned kSets>
void CompressLanes(Md5LaneState* state, const unsigned char* const blocks[], size_t blockCount) {
  constexpr unsigned kLanes = V::kWidth * kSets;
  static_assert(kLanes <= kMd5MaxLanes, "more lanes than the state holds");
  const unsigned char* next[kLanes];
  size_t stride[kLanes];
  unsigned busy = StartLaneBlocks<kLanes>(blocks, next, stride);
  if (busy == 0 || blockCount == 0) return;

  Chain<V> chains[kSets];
  for (unsigned set = 0; set < kSets; ++set) chains[set] = LoadChain<V>(state, set * V::kWidth);
  // The transposed words as plain integers, stored and read with unaligned
  // moves: GCC for Windows cannot align the stack beyond 16 bytes (see
  // CMakeLists.txt for the registers it spills).
  uint32_t words[kSets][16][V::kWidth];
  for (size_t n = 0; n < blockCount; ++n) {
    for (unsigned set = 0; set < kSets; ++set) V::LoadWords(&next[set * V::kWidth], words[set]);
    for (unsigned i = 0; i < kLanes; ++i) next[i] += stride[i];
    Chain<V> start[kSets];
    for (unsigned set = 0; set < kSets; ++set) start[set] = chains[set];
    Rounds<V, kSets>(chains, words);
    for (unsigned set = 0; set < kSets; ++set) {
      chains[set].a = V::Add(chains[set].a, start[set].a);
      chains[set].b = V::Add(chains[set].b, start[set].b);
      chains[set].c = V::Add(chains[set].c, start[set].c);
      chains[set].d = V::Add(chains[set].d, start[set].d);
    }
  }
  for (unsigned set = 0; set < kSets; ++set)
    StoreChain<V>(state, set * V::kWidth, chains[set], blocks, busy == kLanes);
  WipeWords(words);
}

}  // namespace

#endif
