// The frame of the lane engines that interleave a few single streams on one
// core (SHA-256 on SHA-NI and ARMv8, SHA-1 on SHA-NI): the busy lanes'
// chaining values out of the word-major lane state, one stream each, and
// back. Each engine file supplies the function that runs `count` streams
// side by side.
#ifndef HASHTALLY_DIGEST_ENGINES_LANE_STREAMS_H
#define HASHTALLY_DIGEST_ENGINES_LANE_STREAMS_H

#include <cstddef>
#include <cstdint>

#include "digest/engines/engine_common.h"

namespace {

// Runs the busy lanes among the first kLanes as streams: only they are
// copied out and back, so an idle lane costs nothing and is left as it is.
// `runStreams(states, blocks, count, blockCount)` compresses `blockCount`
// blocks of each of `count` streams.
template <unsigned kLanes, class State, class RunStreams>
ENGINE_INLINE void CompressBusyLanesAsStreams(State* state, const unsigned char* const blocks[],
                                             size_t blockCount, RunStreams runStreams) {
  constexpr size_t kWords = sizeof state->words / sizeof state->words[0];
  uint32_t chaining[kLanes][kWords];
  uint32_t* states[kLanes];
  const unsigned char* busy[kLanes];
  unsigned lanes[kLanes];
  size_t count = 0;
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    if (!blocks[lane]) continue;
    for (size_t k = 0; k < kWords; ++k) chaining[count][k] = state->words[k][lane];
    states[count] = chaining[count];
    busy[count] = blocks[lane];
    lanes[count++] = lane;
  }
  if (count == 0 || blockCount == 0) return;
  runStreams(states, busy, count, blockCount);
  for (size_t i = 0; i < count; ++i)
    for (size_t k = 0; k < kWords; ++k) state->words[k][lanes[i]] = chaining[i][k];
}

}  // namespace

#endif
