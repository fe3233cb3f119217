// The lane driver (lanes_driver.h) for the SHA-256 lane engines.
#ifndef HASHTALLY_TESTS_SHA256_LANES_DRIVER_H
#define HASHTALLY_TESTS_SHA256_LANES_DRIVER_H

#include <array>

#include "digest/engines/sha256_lanes.h"
#include "lanes_driver.h"

// Lets templates written over LaneTraits run SHA-256 lanes by binding the engine type to its
// state, its 32-byte digest and its lane functions.
template <>
struct LaneTraits<Sha256LaneEngine> {
  using State = Sha256LaneState;
  // A compile-time constant, so it can size arrays with one entry per lane.
  static constexpr unsigned kMaxLanes = kSha256MaxLanes;
  using Digest = std::array<unsigned char, 32>;
  static constexpr auto Start = Sha256LaneStart;
  static constexpr auto Finish = Sha256LaneFinish;
};

using Sha256LaneDigest = LaneTraits<Sha256LaneEngine>::Digest;

#endif
