// The lane driver (lanes_driver.h) for the MD5 lane engines.
#ifndef HASHTALLY_TESTS_MD5_LANES_DRIVER_H
#define HASHTALLY_TESTS_MD5_LANES_DRIVER_H

#include <array>

#include "digest/engines/md5_lanes.h"
#include "lanes_driver.h"

// Lets templates written over LaneTraits run MD5 lanes by binding the engine type to its state,
// its 16-byte digest and its lane functions.
template <>
struct LaneTraits<Md5LaneEngine> {
  using State = Md5LaneState;
  static constexpr unsigned kMaxLanes = kMd5MaxLanes;
  using Digest = std::array<unsigned char, 16>;
  // A constant function pointer, so templates call it without a LaneTraits object.
  static constexpr auto Start = Md5LaneStart;
  static constexpr auto Finish = Md5LaneFinish;
};

using LaneDigest = LaneTraits<Md5LaneEngine>::Digest;

#endif
