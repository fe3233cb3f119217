// A small driver for the lane engines of any digest, shared by their tests and
// fuzz targets: hashes a list of messages the way a many-file hasher would,
// each message taking the first free lane, a lane refilled as soon as its
// message ends, and lanes left idle once the list runs out while others go on.
//
// A digest plugs in through a specialization of LaneTraits for its engine
// type, below.
#ifndef HASHTALLY_TESTS_LANES_DRIVER_H
#define HASHTALLY_TESTS_LANES_DRIVER_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "digest/engines/md5_lanes.h"
#include "digest/engines/sha256_lanes.h"
#include "stream_traits.h"

struct LaneMessage {
  const unsigned char* data;  // any alignment
  size_t length;
};

// For an engine type: Stream (its digest's single stream, stream_traits.h),
// State, kMaxLanes, Digest (a std::array of its bytes), the digest's lane
// functions Start, Get, Set and Finish, and its engine list and choice:
// Runnable, Select and SelectAmong.
template <class Engine>
struct LaneTraits;

template <>
struct LaneTraits<Md5LaneEngine> {
  using Stream = Md5Stream;
  using State = Md5LaneState;
  static constexpr unsigned kMaxLanes = kMd5MaxLanes;
  using Digest = StreamDigestBytes<Stream>;
  static constexpr auto Start = Md5LaneStart;
  static constexpr auto Get = Md5LaneGet;
  static constexpr auto Set = Md5LaneSet;
  static constexpr auto Finish = Md5LaneFinish;
  static constexpr auto Runnable = Md5RunnableLaneEngines;
  static constexpr auto Select = Md5SelectLaneEngine;
  static constexpr auto SelectAmong = Md5SelectLaneEngineAmong;
};

template <>
struct LaneTraits<Sha256LaneEngine> {
  using Stream = Sha256Stream;
  using State = Sha256LaneState;
  static constexpr unsigned kMaxLanes = kSha256MaxLanes;
  using Digest = StreamDigestBytes<Stream>;
  static constexpr auto Start = Sha256LaneStart;
  static constexpr auto Get = Sha256LaneGet;
  static constexpr auto Set = Sha256LaneSet;
  static constexpr auto Finish = Sha256LaneFinish;
  static constexpr auto Runnable = Sha256RunnableLaneEngines;
  static constexpr auto Select = Sha256SelectLaneEngine;
  static constexpr auto SelectAmong = Sha256SelectLaneEngineAmong;
};

// Every engine of this kind the machine can run, scalar first.
template <class Engine>
std::vector<const Engine*> RunnableLaneEngines() {
  const Engine* engines[8];
  size_t count = LaneTraits<Engine>::Runnable(engines, 8);
  return {engines, engines + count};
}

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
