// What the engine files share, whatever their digest or instruction set: the
// forced inlining of the per-step helpers, the wipe of message words and of
// what was spilled with them; and for the lane engines the walk of the lanes' block pointers with idle lanes on a dummy
// block, and the write-back that leaves idle lanes as they are.
//
// Everything lives in an anonymous namespace, so that every engine file,
// compiled with its own instruction-set flags, gets its own copy: the linker
// can never pick an AVX-512 build of a shared function for another engine.
#ifndef HASHTALLY_DIGEST_ENGINES_ENGINE_COMMON_H
#define HASHTALLY_DIGEST_ENGINES_ENGINE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
#define ENGINE_INLINE inline __attribute__((always_inline))
#else
#define ENGINE_INLINE inline
#endif

namespace {

// Zero-fills an object that is never read again (message words, a context,
// registers spilled with them: copies of the caller's data), in a way the
// optimiser must keep: the empty asm claims to read the whole object, so the
// fill cannot be dropped as a dead store, while other memory and the values
// held in registers are left alone. Other compilers get volatile byte writes.
template <typename Object>
void WipeWords(Object& object) {
#if defined(__GNUC__) || defined(__clang__)
  std::memset(static_cast<void*>(&object), 0, sizeof object);
  __asm__ __volatile__("" : : "m"(object));
#else
  volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(&object);
  for (size_t i = 0; i < sizeof object; ++i) bytes[i] = 0;
#endif
}

// Points each of kLanes lanes at its first block: an idle lane (a null
// block) at one block of zeros, which it reads again and again (its result is
// dropped), with a stride of 0. Returns the count of busy lanes.
template <unsigned kLanes>
ENGINE_INLINE unsigned StartLaneBlocks(const unsigned char* const blocks[],
                                       const unsigned char* next[], size_t stride[]) {
  alignas(64) static const unsigned char kIdleBlock[64] = {};
  unsigned busy = 0;
  for (unsigned i = 0; i < kLanes; ++i) {
    next[i] = blocks[i] ? blocks[i] : kIdleBlock;
    stride[i] = blocks[i] ? 64 : 0;
    busy += blocks[i] ? 1 : 0;
  }
  return busy;
}

// Writes one word of V::kWidth consecutive lanes back to `row` (that word's
// row of the lane state, at the first of those lanes), but only to the lanes
// whose blocks are not null.
template <class V>
ENGINE_INLINE void StoreLaneWord(uint32_t* row, typename V::Word value,
                                const unsigned char* const blocks[], bool allBusy) {
  if (allBusy) {
    V::Store(row, value);
    return;
  }
  uint32_t lanes[V::kWidth];
  V::Store(lanes, value);
  for (unsigned i = 0; i < V::kWidth; ++i)
    if (blocks[i]) row[i] = lanes[i];
}

}  // namespace

#endif
