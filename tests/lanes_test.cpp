// Tests of the lane engines of both digests: every engine this machine can
// run gives each lane the digest of the portable single stream, whatever the
// lengths, alignment, refills and idle lanes; and the choice of engine by
// name. For SHA-256 also: every engine's single-stream compressor agrees with
// the portable one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "lanes_driver.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The messages each digest's engines are tried on.
struct LaneCases {
  const char* name;
  int edgeRounds;              // passes over the edge lengths
  unsigned edgeSeed;
  unsigned randomSeed;
  size_t randomCount;          // messages of random lengths up to 3000 bytes
  size_t longLength;           // one more, long, message among them (0: none)
  std::initializer_list<size_t> randomMaxBlocks;
};

template <class Engine>
const LaneCases& CasesOf();
template <>
const LaneCases& CasesOf<Md5LaneEngine>() {
  static const LaneCases cases = {"Md5", 7, 1321, 20240229, 150, 0, {2}};
  return cases;
}
template <>
const LaneCases& CasesOf<Sha256LaneEngine>() {
  static const LaneCases cases = {"Sha256", 5, 1804, 256, 100, size_t{1} << 20, {2, 257}};
  return cases;
}

struct DigestName {
  template <class Engine>
  static std::string GetName(int) {
    return CasesOf<Engine>().name;
  }
};

template <class Engine>
class Lanes : public ::testing::Test {
 protected:
  using Traits = LaneTraits<Engine>;
  using Stream = typename Traits::Stream;
  using State = typename Traits::State;
  using Digest = typename Traits::Digest;
  static constexpr unsigned kMaxLanes = Traits::kMaxLanes;
  static constexpr unsigned kWords = Stream::kWords;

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

    void ExpectDigestsOn(const Engine& engine, size_t maxBlocksPerCall) const {
      std::vector<Digest> digests = HashOnLanes(engine, messages, maxBlocksPerCall);
      for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(digests[i], StreamDigest<Stream>(messages[i].data, messages[i].length))
            << engine.name << ": message " << i << " of " << messages[i].length << " bytes";
    }
  };

  // A state whose every word differs from every other.
  static State Sentinels() {
    State state;
    for (unsigned k = 0; k < kWords; ++k)
      for (unsigned i = 0; i < kMaxLanes; ++i) state.words[k][i] = 0x9e3779b9u * (k * 64 + i + 1);
    return state;
  }
};

using LaneEngineTypes = ::testing::Types<Md5LaneEngine, Sha256LaneEngine>;
TYPED_TEST_SUITE(Lanes, LaneEngineTypes, DigestName);

TYPED_TEST(Lanes, EveryEngineMatchesTheSingleStreamAcrossBlockEdges) {
  const LaneCases& cases = CasesOf<TypeParam>();
  // Lengths on the padding and block edges, and long ones, repeated so that
  // every lane of the widest engine gets several in turn: lanes end at
  // different blocks and are refilled while the others go on, and at the
  // end fewer messages than lanes remain.
  const size_t kEdges[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096 + 7};
  std::vector<size_t> lengths;
  for (int round = 0; round < cases.edgeRounds; ++round)
    for (size_t i = 0; i < std::size(kEdges); ++i) lengths.push_back(kEdges[(i * 5 + round) % 14]);
  lengths.push_back(20000);  // runs on alone for a while
  std::mt19937 random(cases.edgeSeed);
  typename TestFixture::MessageSet set(lengths, random);
  for (const TypeParam* engine : RunnableLaneEngines<TypeParam>())
    for (size_t maxBlocks : {1, 3, 1000}) set.ExpectDigestsOn(*engine, maxBlocks);
}

TYPED_TEST(Lanes, EveryEngineMatchesTheSingleStreamOnRandomLengths) {
  const LaneCases& cases = CasesOf<TypeParam>();
  std::mt19937 random(cases.randomSeed);
  std::uniform_int_distribution<size_t> length(0, 3000);
  std::vector<size_t> lengths(cases.randomCount);
  for (size_t& value : lengths) value = length(random);
  if (cases.longLength) lengths.push_back(cases.longLength);  // beside many short ones
  typename TestFixture::MessageSet set(lengths, random);
  for (const TypeParam* engine : RunnableLaneEngines<TypeParam>())
    for (size_t maxBlocks : cases.randomMaxBlocks) set.ExpectDigestsOn(*engine, maxBlocks);
}

TYPED_TEST(Lanes, IdleLanesAndLanesPastTheEngineAreLeftUntouched) {
  using Traits = LaneTraits<TypeParam>;
  using State = typename Traits::State;
  constexpr unsigned kMaxLanes = Traits::kMaxLanes;
  constexpr unsigned kWords = TestFixture::kWords;
  Bytes data(3 * 64 + 1);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  // Every third lane busy; and every other lane, starting with the first and
  // then the second, so that an engine of two lanes runs each alone. From
  // any chaining values, on unaligned blocks.
  const struct {
    unsigned first, step;
  } kPatterns[] = {{0, 3}, {0, 2}, {1, 2}};
  for (const TypeParam* engine : RunnableLaneEngines<TypeParam>()) {
    for (const auto& pattern : kPatterns) {
      SCOPED_TRACE(std::string(engine->name) + " from lane " + std::to_string(pattern.first) +
                   " every " + std::to_string(pattern.step));
      const unsigned char* blocks[kMaxLanes] = {};
      for (unsigned i = pattern.first; i < engine->lanes; i += pattern.step)
        blocks[i] = data.data() + 1;
      const State before = TestFixture::Sentinels();
      State state = before;
      engine->compress(&state, blocks, 3);
      for (unsigned i = 0; i < kMaxLanes; ++i) {
        uint32_t expected[kWords], got[kWords];
        Traits::Get(&before, i, expected);
        if (blocks[i]) Traits::Stream::CompressBlocks(expected, blocks[i], 3);
        Traits::Get(&state, i, got);
        EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0) << "lane " << i;
      }

      // No busy lane, or no blocks: nothing changes.
      const unsigned char* none[kMaxLanes] = {};
      engine->compress(&state, none, 5);
      engine->compress(&state, blocks, 0);
      State after = before;
      engine->compress(&after, blocks, 3);
      EXPECT_EQ(std::memcmp(&state, &after, sizeof state), 0);
    }
  }
}

TYPED_TEST(Lanes, FinishPadsTheTailAfterTheLanesBlocks) {
  using Traits = LaneTraits<TypeParam>;
  using Stream = typename Traits::Stream;
  // A lane continued on a single stream through Get and Set, then ended; and
  // an empty message.
  Bytes data(64 * 5 + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i ^ 0x5a);
  typename Traits::State state = TestFixture::Sentinels();
  Traits::Start(&state, 7);
  uint32_t chaining[Stream::kWords];
  Traits::Get(&state, 7, chaining);
  Stream::CompressBlocks(chaining, data.data(), 5);
  Traits::Set(&state, 7, chaining);
  typename Traits::Digest digest;
  Traits::Finish(&state, 7, data.data() + 320, 17, data.size(), digest.data());
  EXPECT_EQ(digest, StreamDigest<Stream>(data.data(), data.size()));

  Traits::Start(&state, 15);
  Traits::Finish(&state, 15, nullptr, 0, 0, digest.data());
  EXPECT_EQ(digest, StreamDigest<Stream>(nullptr, 0));
}

TYPED_TEST(Lanes, SelectionByNameWithFallbackToTheBest) {
  using Traits = LaneTraits<TypeParam>;
  std::vector<const TypeParam*> runnable = RunnableLaneEngines<TypeParam>();
  ASSERT_FALSE(runnable.empty());
  EXPECT_STREQ(runnable.front()->name, "scalar");
  const TypeParam& best = *runnable.back();
  EXPECT_EQ(&Traits::Select(nullptr), &best);
  for (const char* unknown : {"", "neon", "AVX2", "avx", "sha"})
    EXPECT_EQ(&Traits::Select(unknown), &best) << unknown;
  for (const TypeParam* engine : runnable) EXPECT_EQ(&Traits::Select(engine->name), engine);

  // Among fewer engines, as on a CPU without the better ones, a name left
  // out falls back to the best of those there are.
  for (size_t count = 1; count < runnable.size(); ++count) {
    const TypeParam& fallback = *runnable[count - 1];
    EXPECT_EQ(&Traits::SelectAmong(runnable.data(), count, runnable.back()->name), &fallback);
    EXPECT_EQ(&Traits::SelectAmong(runnable.data(), count, "scalar"), runnable.front());
  }
}

TYPED_TEST(Lanes, EnginesDescribeThemselves) {
  for (const TypeParam* engine : RunnableLaneEngines<TypeParam>()) {
    SCOPED_TRACE(engine->name);
    EXPECT_GE(engine->lanes, 1u);
    EXPECT_LE(engine->lanes, LaneTraits<TypeParam>::kMaxLanes);
    EXPECT_GE(engine->minBusyLanes, 1u);
    EXPECT_LE(engine->minBusyLanes, engine->lanes);
    EXPECT_NE(engine->compress, nullptr);
  }
}

TEST(Sha256Lanes, Sse2MeansTheScalarEngine) {
  // MD5's SSE2 engine has no SHA-256 twin: the name means the scalar engine.
  EXPECT_EQ(&Sha256SelectLaneEngine("sse2"), RunnableLaneEngines<Sha256LaneEngine>().front());
}

TEST(Sha256Lanes, EveryEnginesSingleStreamMatchesThePortableOne) {
  std::mt19937 random(8);
  Bytes data(64 * 70 + 1);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  for (const Sha256LaneEngine* engine : RunnableLaneEngines<Sha256LaneEngine>()) {
    SCOPED_TRACE(engine->name);
    ASSERT_NE(engine->compressOne, nullptr);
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

// The build names, through HASHTALLY_TEST_SHA256_ENGINE, an engine the CPU it
// tests on is known to have (the aarch64 cross build's emulator has the SHA-2
// instructions), so that the tests above cannot pass without running it.
TEST(Sha256Lanes, TheEngineThisBuildExpectsIsRunnable) {
  const char* expected = std::getenv("HASHTALLY_TEST_SHA256_ENGINE");
  if (!expected) GTEST_SKIP() << "no engine expected on this machine";
  bool found = false;
  for (const Sha256LaneEngine* engine : RunnableLaneEngines<Sha256LaneEngine>())
    found = found || std::strcmp(engine->name, expected) == 0;
  EXPECT_TRUE(found) << expected;
}

}  // namespace
