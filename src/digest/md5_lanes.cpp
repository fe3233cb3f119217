// STUB (replaced by the lanes branch): the scalar lane engine only.
#include "digest/md5_lanes.h"

#include <cstring>

#include "digest/md5.h"

// Runs the compression alone, with no padding: the count is zeroed so that the context starts with
// nothing buffered, and whole blocks leave nothing behind. The byte count, blockCount * 64, has to
// fit in 32 bits.
void Md5CompressBlocks(uint32_t state[4], const unsigned char* blocks, size_t blockCount) {
  Md5Context context;
  std::memcpy(context.state, state, sizeof context.state);
  context.count[0] = context.count[1] = 0;
  Md5Feed(&context, blocks, static_cast<uint32_t>(blockCount * 64));
  std::memcpy(state, context.state, sizeof context.state);
}

namespace {
void CompressScalar(Md5LaneState* state, const unsigned char* const blocks[], size_t blockCount) {
  // A null pointer marks an idle lane, whose state stays as it is.
  if (blocks[0] == nullptr) return;
  uint32_t chaining[4];
  Md5LaneGet(state, 0, chaining);
  Md5CompressBlocks(chaining, blocks[0], blockCount);
  Md5LaneSet(state, 0, chaining);
}
const Md5LaneEngine kScalar = {"scalar", 1, 1, CompressScalar};
}  // namespace

void Md5LaneStart(Md5LaneState* state, unsigned lane) {
  static const uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  Md5LaneSet(state, lane, kInitial);
}
void Md5LaneGet(const Md5LaneState* state, unsigned lane, uint32_t chaining[4]) {
  for (int k = 0; k < 4; ++k) chaining[k] = state->words[k][lane];
}
void Md5LaneSet(Md5LaneState* state, unsigned lane, const uint32_t chaining[4]) {
  for (int k = 0; k < 4; ++k) state->words[k][lane] = chaining[k];
}
// Rebuilds the context that a stream of totalLength bytes would have reached, then lets Md5Finish
// pad it. The count also tells how full the buffer is, so tailLength must be totalLength % 64: 100
// bytes give 800 bits and a tail of 36.
void Md5LaneFinish(const Md5LaneState* state, unsigned lane, const unsigned char* tail,
                   unsigned tailLength, uint64_t totalLength, unsigned char digest[16]) {
  Md5Context context;
  Md5LaneGet(state, lane, context.state);
  uint64_t bits = totalLength << 3;
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);
  std::memcpy(context.buffer, tail, tailLength);
  Md5Finish(digest, &context);
}
const Md5LaneEngine& Md5SelectLaneEngine(const char*) { return kScalar; }
size_t Md5RunnableLaneEngines(const Md5LaneEngine* engines[], size_t capacity) {
  // With no room, nothing is written to engines.
  if (capacity == 0) return 0;
  engines[0] = &kScalar;
  return 1;
}
