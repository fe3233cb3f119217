// The frame of the SHA-256 engines that interleave a few single streams on
// one core (SHA-NI, ARMv8): the busy lanes' chaining values out of the lane
// state, one stream each, and back. Each engine file supplies the function
// that runs `count` streams side by side.
#ifndef HASHTALLY_DIGEST_ENGINES_SHA256_LANE_STREAMS_H
#define HASHTALLY_DIGEST_ENGINES_SHA256_LANE_STREAMS_H

#include <cstddef>
#include <cstdint>

#include "digest/engines/engine_common.h"
#include "digest/engines/sha256_lanes.h"

namespace {

// Runs the busy lanes among the first kLanes as streams: only they are
// copied out and back, so an idle lane costs nothing and is left as it is.
// `runStreams(states, blocks, count, blockCount)` compresses `blockCount`
// blocks of each of `count` streams.
template <unsigned kLanes, class RunStreams>
ENGINE_INLINE void CompressBusyLanesAsStreams(Sha256LaneState* state,
                                             const unsigned char* const blocks[],
                                             size_t blockCount, RunStreams runStreams) {
  uint32_t chaining[kLanes][8];
  uint32_t* states[kLanes];
  const unsigned char* busy[kLanes];
  unsigned lanes[kLanes];
  size_t count = 0;
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    if (!blocks[lane]) continue;
    for (unsigned k = 0; k < 8; ++k) chaining[count][k] = state->words[k][lane];
    states[count] = chaining[count];
    busy[count] = blocks[lane];
    lanes[count++] = lane;
  }
  if (count == 0 || blockCount == 0) return;
  runStreams(states, busy, count, blockCount);
  for (size_t i = 0; i < count; ++i)
    for (unsigned k = 0; k < 8; ++k) state->words[k][lanes[i]] = chaining[i][k];
}

}  // namespace

#endif
