// Tests of the SHA-256 lane engines: every engine this machine can run gives
// each lane the digest of the portable single stream, whatever the lengths,
// alignment, refills and idle lanes; every engine's single-stream compressor
// agrees with the portable one; and the choice of engine by name.
#include "digest/engines/sha256_lanes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "digest/engines/sha256.h"
#include "sha256_lanes_driver.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::vector<const Sha256LaneEngine*> RunnableEngines() {
  const Sha256LaneEngine* engines[8];
  size_t count = Sha256RunnableLaneEngines(engines, 8);
  return {engines, engines + count};
}

Sha256LaneDigest SingleStreamDigest(const unsigned char* data, size_t length) {
  Sha256Context context;
  Sha256Start(&context);
  Sha256Feed(&context, data, static_cast<uint32_t>(length));
  Sha256LaneDigest digest;
  Sha256Finish(digest.data(), &context);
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

  void ExpectDigestsOn(const Sha256LaneEngine& engine, size_t maxBlocksPerCall) const {
    std::vector<Sha256LaneDigest> digests = HashOnLanes(engine, messages, maxBlocksPerCall);
    for (size_t i = 0; i < messages.size(); ++i)
      EXPECT_EQ(digests[i], SingleStreamDigest(messages[i].data, messages[i].length))
          << engine.name << ": message " << i << " of " << messages[i].length << " bytes";
  }
};

TEST(Sha256Lanes, EveryEngineMatchesTheSingleStreamAcrossBlockEdges) {
  // Lengths on the padding and block edges, and long ones, repeated so that
  // every lane of the widest engine gets several in turn: lanes end at
  // different blocks and are refilled while the others go on, and at the
  // end fewer messages than lanes remain.
  const size_t kEdges[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096 + 7};
  std::vector<size_t> lengths;
  for (int round = 0; round < 5; ++round)
    for (size_t i = 0; i < std::size(kEdges); ++i) lengths.push_back(kEdges[(i * 5 + round) % 14]);
  lengths.push_back(20000);  // runs on alone for a while
  std::mt19937 random(1804);
  MessageSet set(lengths, random);
  for (const Sha256LaneEngine* engine : RunnableEngines())
    for (size_t maxBlocks : {1, 3, 1000}) set.ExpectDigestsOn(*engine, maxBlocks);
}

TEST(Sha256Lanes, EveryEngineMatchesTheSingleStreamOnRandomLengths) {
  std::mt19937 random(256);
  std::uniform_int_distribution<size_t> length(0, 3000);
  std::vector<size_t> lengths(100);
  for (size_t& value : lengths) value = length(random);
  lengths.push_back(size_t{1} << 20);  // a long one beside many short ones
  MessageSet set(lengths, random);
  for (const Sha256LaneEngine* engine : RunnableEngines())
    for (size_t maxBlocks : {2, 257}) set.ExpectDigestsOn(*engine, maxBlocks);
}

TEST(Sha256Lanes, EveryEnginesSingleStreamMatchesThePortableOne) {
  std::mt19937 random(8);
  Bytes data(64 * 70 + 1);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  for (const Sha256LaneEngine* engine : RunnableEngines()) {
    SCOPED_TRACE(engine->name);
    // From chaining values that are not the initial ones, on unaligned
    // blocks, for none, one and many blocks.
    for (size_t blocks : {0, 1, 2, 3, 70}) {
      uint32_t expected[8], got[8];
      for (unsigned k = 0; k < 8; ++k) expected[k] = got[k] = 0x9e3779b9u * (k + 1);
      Sha256CompressBlocksPortable(expected, data.data() + 1, blocks);
      engine->compressOne(got, data.data() + 1, blocks);
      EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0) << blocks << " blocks";
    }
  }
}

// A state whose every word differs from every other.
Sha256LaneState Sentinels() {
  Sha256LaneState state;
  for (unsigned k = 0; k < 8; ++k)
    for (unsigned i = 0; i < kSha256MaxLanes; ++i)
      state.words[k][i] = 0x9e3779b9u * (k * 64 + i + 1);
  return state;
}

TEST(Sha256Lanes, IdleLanesAndLanesPastTheEngineAreLeftUntouched) {
  Bytes data(3 * 64 + 1);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  for (const Sha256LaneEngine* engine : RunnableEngines()) {
    // Every other lane busy, starting with the first and then the second, so
    // that an engine of two lanes runs each alone; from any chaining values,
    // on unaligned blocks.
    for (unsigned first : {0u, 1u}) {
      SCOPED_TRACE(std::string(engine->name) + " from lane " + std::to_string(first));
      const unsigned char* blocks[kSha256MaxLanes] = {};
      for (unsigned i = first; i < engine->lanes; i += 2) blocks[i] = data.data() + 1;
      const Sha256LaneState before = Sentinels();
      Sha256LaneState state = before;
      engine->compress(&state, blocks, 3);
      for (unsigned i = 0; i < kSha256MaxLanes; ++i) {
        uint32_t expected[8], got[8];
        Sha256LaneGet(&before, i, expected);
        if (blocks[i]) Sha256CompressBlocksPortable(expected, blocks[i], 3);
        Sha256LaneGet(&state, i, got);
        EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0) << "lane " << i;
      }

      // No busy lane, or no blocks: nothing changes.
      const unsigned char* none[kSha256MaxLanes] = {};
      engine->compress(&state, none, 5);
      engine->compress(&state, blocks, 0);
      Sha256LaneState after = before;
      engine->compress(&after, blocks, 3);
      EXPECT_EQ(std::memcmp(&state, &after, sizeof state), 0);
    }
  }
}

TEST(Sha256Lanes, FinishPadsTheTailAfterTheLanesBlocks) {
  // A lane continued on a single stream through Get and Set, then ended; and
  // an empty message.
  Bytes data(64 * 5 + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i ^ 0x5a);
  Sha256LaneState state = Sentinels();
  Sha256LaneStart(&state, 7);
  uint32_t chaining[8];
  Sha256LaneGet(&state, 7, chaining);
  Sha256CompressBlocksPortable(chaining, data.data(), 5);
  Sha256LaneSet(&state, 7, chaining);
  Sha256LaneDigest digest;
  Sha256LaneFinish(&state, 7, data.data() + 320, 17, data.size(), digest.data());
  EXPECT_EQ(digest, SingleStreamDigest(data.data(), data.size()));

  Sha256LaneStart(&state, 15);
  Sha256LaneFinish(&state, 15, nullptr, 0, 0, digest.data());
  EXPECT_EQ(digest, SingleStreamDigest(nullptr, 0));
}

TEST(Sha256Lanes, SelectionByNameWithFallbackToTheBest) {
  std::vector<const Sha256LaneEngine*> runnable = RunnableEngines();
  ASSERT_FALSE(runnable.empty());
  EXPECT_STREQ(runnable.front()->name, "scalar");
  const Sha256LaneEngine& best = *runnable.back();
  EXPECT_EQ(&Sha256SelectLaneEngine(nullptr), &best);
  for (const char* unknown : {"", "neon", "AVX2", "avx", "sha"})
    EXPECT_EQ(&Sha256SelectLaneEngine(unknown), &best) << unknown;
  for (const Sha256LaneEngine* engine : runnable)
    EXPECT_EQ(&Sha256SelectLaneEngine(engine->name), engine);
  // MD5's SSE2 engine has no SHA-256 twin: the name means the scalar engine.
  EXPECT_EQ(&Sha256SelectLaneEngine("sse2"), runnable.front());

  // Among fewer engines, as on a CPU without the better ones, a name left
  // out falls back to the best of those there are.
  for (size_t count = 1; count < runnable.size(); ++count) {
    const Sha256LaneEngine& fallback = *runnable[count - 1];
    EXPECT_EQ(&Sha256SelectLaneEngineAmong(runnable.data(), count, runnable.back()->name),
              &fallback);
    EXPECT_EQ(&Sha256SelectLaneEngineAmong(runnable.data(), count, "scalar"), runnable.front());
  }
}

TEST(Sha256Lanes, EnginesDescribeThemselves) {
  for (const Sha256LaneEngine* engine : RunnableEngines()) {
    SCOPED_TRACE(engine->name);
    EXPECT_GE(engine->lanes, 1u);
    EXPECT_LE(engine->lanes, kSha256MaxLanes);
    EXPECT_GE(engine->minBusyLanes, 1u);
    EXPECT_LE(engine->minBusyLanes, engine->lanes);
    EXPECT_NE(engine->compress, nullptr);
    EXPECT_NE(engine->compressOne, nullptr);
  }
}

// The build names, through HASHTALLY_TEST_SHA256_ENGINE, an engine the CPU it
// tests on is known to have (the aarch64 cross build's emulator has the SHA-2
// instructions), so that the tests above cannot pass without running it.
TEST(Sha256Lanes, TheEngineThisBuildExpectsIsRunnable) {
  const char* expected = std::getenv("HASHTALLY_TEST_SHA256_ENGINE");
  if (!expected) GTEST_SKIP() << "no engine expected on this machine";
  bool found = false;
  for (const Sha256LaneEngine* engine : RunnableEngines())
    found = found || std::strcmp(engine->name, expected) == 0;
  EXPECT_TRUE(found) << expected;
}

}  // namespace
