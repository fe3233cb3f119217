// The per-lane helpers and the choice of engine by name, the same for the
// lane engines of every digest (md5_lanes.cpp, sha256_lanes.cpp).
#ifndef HASHTALLY_DIGEST_ENGINES_LANE_HELPERS_H
#define HASHTALLY_DIGEST_ENGINES_LANE_HELPERS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The chaining values of one lane of a word-major lane state, out and in.
template <class State>
inline void GetLaneWords(const State* state, unsigned lane, uint32_t chaining[]) {
  constexpr size_t kWords = sizeof state->words / sizeof state->words[0];
  for (size_t k = 0; k < kWords; ++k) chaining[k] = state->words[k][lane];
}

template <class State>
inline void SetLaneWords(State* state, unsigned lane, const uint32_t chaining[]) {
  constexpr size_t kWords = sizeof state->words / sizeof state->words[0];
  for (size_t k = 0; k < kWords; ++k) state->words[k][lane] = chaining[k];
}

// Ends a lane's message through the digest's single stream: a context that
// has compressed the lane's whole blocks and holds nothing yet (the count is
// that many bits, mod 2^64 as Feed keeps it) takes the tail and pads.
template <class Context, class State, class Feed, class Finish>
inline void FinishLaneThroughStream(const State* state, unsigned lane, const unsigned char* tail,
                                    unsigned tailLength, uint64_t totalLength,
                                    unsigned char* digest, Feed feed, Finish finish) {
  Context context;
  GetLaneWords(state, lane, context.state);
  uint64_t bits = (totalLength - tailLength) * 8;
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);
  feed(&context, tail, tailLength);
  finish(digest, &context);
}

// The engine named `request` among `count` (at least 1) engines listed
// slowest first; a name not among them, or none, means the last, the best.
template <class Engine>
const Engine& SelectLaneEngineByName(const Engine* const engines[], size_t count,
                                     const char* request) {
  for (size_t i = 0; request && i < count; ++i)
    if (std::strcmp(request, engines[i]->name) == 0) return *engines[i];
  return *engines[count - 1];
}

// An engine and the CpuFeature bits it needs: a row of its digest's table
// of engines, slowest first.
template <class Engine>
struct EngineRow {
  Engine engine;
  unsigned needs;
};

// The engines of `table` that a machine with `features` runs, slowest first,
// as many as `capacity`; returns the count written.
template <class Engine, size_t kCount>
size_t RunnableEntries(const EngineRow<Engine> (&table)[kCount], unsigned features,
                       const Engine* engines[], size_t capacity) {
  size_t count = 0;
  for (const EngineRow<Engine>& entry : table)
    if (count < capacity && (features & entry.needs) == entry.needs) engines[count++] = &entry.engine;
  return count;
}

#endif
