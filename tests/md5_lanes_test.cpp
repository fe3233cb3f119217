// Tests of the lane engines: every engine this machine can run gives each lane
// the digest of the single-stream engine, whatever the lengths, alignment,
// refills and idle lanes; and the choice of engine by name.
#include "digest/engines/md5_lanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "digest/engines/md5.h"
#include "md5_lanes_driver.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::vector<const Md5LaneEngine*> RunnableEngines() {
  const Md5LaneEngine* engines[8];
  size_t count = Md5RunnableLaneEngines(engines, 8);
  return {engines, engines + count};
}

LaneDigest SingleStreamDigest(const unsigned char* data, size_t length) {
  Md5Context context;
  Md5Start(&context);
  Md5Feed(&context, data, static_cast<uint32_t>(length));
  LaneDigest digest;
  Md5Finish(digest.data(), &context);
  return digest;
}

// Messages of the given lengths and random bytes, each stored 0..63 bytes
// past a 64-byte boundary, so that most block pointers are unaligned.
struct MessageSet {
  std::vector<Bytes> storage;
  std::vector<LaneMessage> messages;

  MessageSet(const std::vector<size_t>& lengths, std::mt19937& random) {
    storage.reserve(lengths.size());
    for (size_t length : lengths) {
      storage.emplace_back(length + 128);
      Bytes& bytes = storage.back();
      for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
      uintptr_t base = reinterpret_cast<uintptr_t>(bytes.data());
      size_t start = (64 - base % 64) % 64 + messages.size() % 64;
      messages.push_back({bytes.data() + start, length});
    }
  }

  void ExpectDigestsOn(const Md5LaneEngine& engine, size_t maxBlocksPerCall) const {
    std::vector<LaneDigest> digests = HashOnLanes(engine, messages, maxBlocksPerCall);
    for (size_t i = 0; i < messages.size(); ++i)
      EXPECT_EQ(digests[i], SingleStreamDigest(messages[i].data, messages[i].length))
          << engine.name << ": message " << i << " of " << messages[i].length << " bytes";
  }
};

TEST(Md5Lanes, EveryEngineMatchesTheSingleStreamAcrossBlockEdges) {
  // Lengths on the padding and block edges, and long ones, repeated so that
  // every lane of the widest engine gets several in turn: lanes end at
  // different blocks and are refilled while the others go on, and at the
  // end fewer messages than lanes remain.
  const size_t kEdges[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096 + 7};
  std::vector<size_t> lengths;
  for (int round = 0; round < 7; ++round)
    for (size_t i = 0; i < std::size(kEdges); ++i) lengths.push_back(kEdges[(i * 5 + round) % 14]);
  lengths.push_back(20000);  // runs on alone for a while
  std::mt19937 random(1321);
  MessageSet set(lengths, random);
  for (const Md5LaneEngine* engine : RunnableEngines())
    for (size_t maxBlocks : {1, 3, 1000}) set.ExpectDigestsOn(*engine, maxBlocks);
}

TEST(Md5Lanes, EveryEngineMatchesTheSingleStreamOnRandomLengths) {
  std::mt19937 random(20240229);
  std::uniform_int_distribution<size_t> length(0, 3000);
  std::vector<size_t> lengths(150);
  for (size_t& value : lengths) value = length(random);
  MessageSet set(lengths, random);
  for (const Md5LaneEngine* engine : RunnableEngines()) set.ExpectDigestsOn(*engine, 2);
}

// A state whose every word differs from every other.
Md5LaneState Sentinels() {
  Md5LaneState state;
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned i = 0; i < kMd5MaxLanes; ++i) state.words[k][i] = 0x9e3779b9u * (k * 64 + i + 1);
  return state;
}

TEST(Md5Lanes, IdleLanesAndLanesPastTheEngineAreLeftUntouched) {
  Bytes data(3 * 64 + 1);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  for (const Md5LaneEngine* engine : RunnableEngines()) {
    SCOPED_TRACE(engine->name);
    // Lanes 0, 3, 6, ... busy from any chaining values, on unaligned blocks.
    const unsigned char* blocks[kMd5MaxLanes] = {};
    for (unsigned i = 0; i < engine->lanes; i += 3) blocks[i] = data.data() + 1;
    const Md5LaneState before = Sentinels();
    Md5LaneState state = before;
    engine->compress(&state, blocks, 3);
    for (unsigned i = 0; i < kMd5MaxLanes; ++i) {
      uint32_t expected[4], got[4];
      Md5LaneGet(&before, i, expected);
      if (blocks[i]) Md5CompressBlocks(expected, blocks[i], 3);
      Md5LaneGet(&state, i, got);
      EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0) << "lane " << i;
    }

    // No busy lane, or no blocks: nothing changes.
    const unsigned char* none[kMd5MaxLanes] = {};
    engine->compress(&state, none, 5);
    engine->compress(&state, blocks, 0);
    Md5LaneState after = before;
    engine->compress(&after, blocks, 3);
    EXPECT_EQ(std::memcmp(&state, &after, sizeof state), 0);
  }
}

TEST(Md5Lanes, FinishPadsTheTailAfterTheLanesBlocks) {
  // A lane continued on the scalar engine through Get and Set, then ended.
  Bytes data(64 * 5 + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i ^ 0x5a);
  Md5LaneState state = Sentinels();
  Md5LaneStart(&state, 7);
  uint32_t chaining[4];
  Md5LaneGet(&state, 7, chaining);
  Md5CompressBlocks(chaining, data.data(), 5);
  Md5LaneSet(&state, 7, chaining);
  LaneDigest digest;
  Md5LaneFinish(&state, 7, data.data() + 320, 17, data.size(), digest.data());
  EXPECT_EQ(digest, SingleStreamDigest(data.data(), data.size()));
}

TEST(Md5Lanes, SelectionByNameWithFallbackToTheBest) {
  std::vector<const Md5LaneEngine*> runnable = RunnableEngines();
  ASSERT_FALSE(runnable.empty());
  EXPECT_STREQ(runnable.front()->name, "scalar");
  const Md5LaneEngine& best = *runnable.back();
  EXPECT_EQ(&Md5SelectLaneEngine(nullptr), &best);
  for (const char* unknown : {"", "neon", "AVX2", "avx"})
    EXPECT_EQ(&Md5SelectLaneEngine(unknown), &best) << unknown;
  for (const Md5LaneEngine* engine : runnable)
    EXPECT_EQ(&Md5SelectLaneEngine(engine->name), engine);

  // Among fewer engines, as on a CPU without the wider ones, a name left out
  // falls back to the best of those there are.
  for (size_t count = 1; count < runnable.size(); ++count) {
    const Md5LaneEngine& fallback = *runnable[count - 1];
    EXPECT_EQ(&Md5SelectLaneEngineAmong(runnable.data(), count, runnable.back()->name), &fallback);
    EXPECT_EQ(&Md5SelectLaneEngineAmong(runnable.data(), count, "scalar"), runnable.front());
  }
}

TEST(Md5Lanes, EnginesDescribeThemselves) {
  for (const Md5LaneEngine* engine : RunnableEngines()) {
    SCOPED_TRACE(engine->name);
    EXPECT_GE(engine->lanes, 1u);
    EXPECT_LE(engine->lanes, kMd5MaxLanes);
    EXPECT_GE(engine->minBusyLanes, 1u);
    EXPECT_LE(engine->minBusyLanes, engine->lanes);
  }
}

}  // namespace
