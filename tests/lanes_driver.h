// A small driver for the lane engines of any digest, shared by their tests and
// fuzz targets: hashes a list of messages the way a many-file hasher would,
// each message taking the first free lane, a lane refilled as soon as its
// message ends, and lanes left idle once the list runs out while others go on.
//
// A digest plugs in through a specialization of LaneTraits for its engine
// type (md5_lanes_driver.h, sha256_lanes_driver.h).
#ifndef HASHTALLY_TESTS_LANES_DRIVER_H
#define HASHTALLY_TESTS_LANES_DRIVER_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

struct LaneMessage {
  const unsigned char* data;  // any alignment
  size_t length;
};

// For an engine type: State, kMaxLanes, Digest (a std::array of its bytes),
// and Start(state, lane) and Finish(state, lane, tail, tailLength,
// totalLength, digest) as the digest's LaneStart and LaneFinish.
template <class Engine>
struct LaneTraits;

// Digests of `messages`, in their order. Each call of the engine compresses as
// many blocks as every busy lane still has, but at most `maxBlocksPerCall`.
template <class Engine>
std::vector<typename LaneTraits<Engine>::Digest> HashOnLanes(
    const Engine& engine, const std::vector<LaneMessage>& messages, size_t maxBlocksPerCall) {
  using Traits = LaneTraits<Engine>;
  struct Lane {
    size_t message;
    size_t offset;
    bool busy;
  };
  std::vector<typename Traits::Digest> digests(messages.size());
  std::vector<Lane> lanes(engine.lanes, Lane{0, 0, false});
  typename Traits::State state = {};
  size_t nextMessage = 0;

  auto remaining = [&](const Lane& lane) { return messages[lane.message].length - lane.offset; };
  auto finishIfShort = [&](unsigned i) {
    Lane& lane = lanes[i];
    if (remaining(lane) >= 64) return;
    const LaneMessage& message = messages[lane.message];
    Traits::Finish(&state, i, message.data + lane.offset, static_cast<unsigned>(remaining(lane)),
                   message.length, digests[lane.message].data());
    lane.busy = false;
  };

  for (;;) {
    for (unsigned i = 0; i < engine.lanes; ++i) {
      while (!lanes[i].busy && nextMessage < messages.size()) {
        lanes[i] = Lane{nextMessage++, 0, true};
        Traits::Start(&state, i);
        finishIfShort(i);
      }
    }
    size_t count = maxBlocksPerCall;
    const unsigned char* blocks[Traits::kMaxLanes] = {};
    for (unsigned i = 0; i < engine.lanes; ++i) {
      if (!lanes[i].busy) continue;
      blocks[i] = messages[lanes[i].message].data + lanes[i].offset;
      count = std::min(count, remaining(lanes[i]) / 64);
    }
    if (std::none_of(blocks, blocks + engine.lanes, [](const unsigned char* b) { return b; }))
      return digests;
    engine.compress(&state, blocks, count);
    for (unsigned i = 0; i < engine.lanes; ++i) {
      if (!lanes[i].busy) continue;
      lanes[i].offset += 64 * count;
      finishIfShort(i);
    }
  }
}

#endif
