// Tests of every row of the digest table through the row alone, as the
// hashers use it: start, whole blocks through compress or compressOne (the
// last block held back where the row says so), then finish, for every
// engine this machine runs. Known answers, and agreement with OpenSSL on
// every length to 1024 and on random lengths to a few MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if HASHTALLY_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include "digest/digests.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// 0, 1, ..., 250, 0, 1, ...: the input of BLAKE3's published test vectors.
Bytes Cycle251(size_t length) {
  Bytes data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i % 251);
  return data;
}

std::string Hex(const unsigned char* digest, unsigned size) {
  char text[2 * kLongestDigest + 1];
  DigestToText(digest, size, text);
  return text;
}

// The whole blocks of a message of `length` bytes that go through
// compress: the last one held back where the row says so.
size_t WholeBlocks(const DigestAlgorithm& row, size_t length) {
  size_t whole = length / row.blockSize;
  if (row.holdsLastBlock && whole * row.blockSize == length && whole > 0) --whole;
  return whole;
}

// Hashes `data` with `engine` in pieces of random whole blocks, each piece
// through compress (the message in the engine's last lane, the others idle)
// or compressOne by turns.
std::string Digest(const LaneEngine& engine, const Bytes& data, std::mt19937& random) {
  const DigestAlgorithm& row = *engine.algorithm;
  LaneState state;
  unsigned lane = engine.lanes - 1;
  row.start(&state, lane);
  size_t block = row.blockSize;
  size_t whole = WholeBlocks(row, data.size());
  size_t done = 0;
  bool lanes = false;
  while (done < whole) {
    size_t count = std::min<size_t>(whole - done, 1 + random() % 40);
    const unsigned char* at = data.data() + done * block;
    if (lanes) {
      const unsigned char* blocks[kMostLanes] = {};
      blocks[lane] = at;
      row.compress(engine, &state, blocks, count);
    } else {
      row.compressOne(engine, &state, lane, at, count);
    }
    lanes = !lanes;
    done += count;
  }
  unsigned char digest[kLongestDigest];
  size_t tail = done * block;
  row.finish(&state, lane, data.data() + tail, static_cast<unsigned>(data.size() - tail),
             data.size(), digest);
  return Hex(digest, row.size);
}

std::vector<LaneEngine> EnginesOf(DigestKind kind) {
  LaneEngine engines[16];
  size_t count = RunnableLaneEngines(kind, engines, 16);
  return std::vector<LaneEngine>(engines, engines + count);
}


// Hashes message i in lane i of `engine`, all at once: each step compresses
// as many blocks (a few at random) of every lane that still has some, so
// that lanes drop out one by one and the count of busy lanes falls. An
// empty message leaves its lane idle throughout. Lanes past the messages
// stay idle.
std::vector<std::string> DigestSideBySide(const LaneEngine& engine,
                                          const std::vector<Bytes>& messages,
                                          std::mt19937& random) {
  const DigestAlgorithm& row = *engine.algorithm;
  size_t lanes = std::min<size_t>(engine.lanes, messages.size());
  LaneState state;
  std::vector<size_t> done(lanes, 0), whole(lanes);
  for (size_t i = 0; i < lanes; ++i) {
    row.start(&state, static_cast<unsigned>(i));
    whole[i] = WholeBlocks(row, messages[i].size());
  }
  for (;;) {
    size_t step = 1 + random() % 3;
    const unsigned char* blocks[kMostLanes] = {};
    for (size_t i = 0; i < lanes; ++i) {
      if (done[i] == whole[i]) continue;
      step = std::min(step, whole[i] - done[i]);
      blocks[i] = messages[i].data() + done[i] * row.blockSize;
    }
    if (std::none_of(blocks, blocks + lanes, [](const unsigned char* b) { return b != nullptr; }))
      break;
    row.compress(engine, &state, blocks, step);
    for (size_t i = 0; i < lanes; ++i)
      if (blocks[i]) done[i] += step;
  }
  std::vector<std::string> digests;
  for (size_t i = 0; i < lanes; ++i) {
    unsigned char digest[kLongestDigest];
    size_t tail = done[i] * row.blockSize;
    row.finish(&state, static_cast<unsigned>(i), messages[i].data() + tail,
               static_cast<unsigned>(messages[i].size() - tail), messages[i].size(), digest);
    digests.push_back(Hex(digest, row.size));
  }
  return digests;
}

struct KnownAnswer {
  DigestKind kind;
  Bytes input;
  const char* digest;
};

const std::string k448Bits = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896Bits =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
    "mnopqrstnopqrstu";

// FIPS 180-4's examples, RFC 7693's, and the first 32 bytes of BLAKE3's
// published test vectors: one chunk, its edges, and trees of up to 100 chunks.
const std::vector<KnownAnswer>& KnownAnswers() {
  static const std::vector<KnownAnswer> answers = {
      {DigestKind::kSha1, Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::kSha1, Text(k448Bits), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {DigestKind::kSha1, Text(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestKind::kSha384, Text("abc"),
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {DigestKind::kSha384, Text(k896Bits),
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {DigestKind::kSha512, Text("abc"),
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {DigestKind::kSha512, Text(k896Bits),
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {DigestKind::kBlake2b, Text("abc"),
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {DigestKind::kBlake3, Cycle251(0), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {DigestKind::kBlake3, Cycle251(1), "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {DigestKind::kBlake3, Cycle251(1023), "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {DigestKind::kBlake3, Cycle251(1024), "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {DigestKind::kBlake3, Cycle251(1025), "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {DigestKind::kBlake3, Cycle251(2048), "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {DigestKind::kBlake3, Cycle251(2049), "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {DigestKind::kBlake3, Cycle251(3072), "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {DigestKind::kBlake3, Cycle251(3073), "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
      {DigestKind::kBlake3, Cycle251(4096), "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
      {DigestKind::kBlake3, Cycle251(4097), "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
      {DigestKind::kBlake3, Cycle251(5121), "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
      {DigestKind::kBlake3, Cycle251(7169), "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
      {DigestKind::kBlake3, Cycle251(8193), "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
      {DigestKind::kBlake3, Cycle251(16384), "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
      {DigestKind::kBlake3, Cycle251(31744), "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
      {DigestKind::kBlake3, Cycle251(102400), "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  return answers;
}

TEST(DigestRows, KnownAnswersOnEveryEngine) {
  std::mt19937 random(7);
  for (const KnownAnswer& answer : KnownAnswers()) {
    for (const LaneEngine& engine : EnginesOf(answer.kind)) {
      SCOPED_TRACE(std::string(engine.algorithm->title) + " " + engine.name + ", " +
                   std::to_string(answer.input.size()) + " bytes");
      EXPECT_EQ(Digest(engine, answer.input, random), answer.digest);
    }
  }
}

// The lengths of the messages hashed side by side, lane by lane: all busy
// and alike, lanes that run out at different blocks, an idle lane among
// busy ones, and every lane of the widest engines busy with its own length.
const std::vector<std::vector<size_t>> kSideBySideLengths = {
    {4096, 4096, 4096},
    {64, 1000, 4096, 129},
    {3000, 0, 130, 55},
    {1, 2000, 0, 0, 777, 128, 1500, 64, 63, 900, 256, 3333, 192, 1024, 500, 65},
};

// Each lane's digest, hashed beside the others, is the one the portable
// engine gives that message alone.
TEST(DigestRows, LanesSideBySideGiveEachMessageItsOwnDigest) {
  std::mt19937 random(3);
  Bytes data(64 * 1024);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  for (const DigestAlgorithm* row : Digests()) {
    std::vector<LaneEngine> engines = EnginesOf(row->kind);
    for (const std::vector<size_t>& lengths : kSideBySideLengths) {
      std::vector<Bytes> messages;
      std::vector<std::string> expected;
      for (size_t i = 0; i < lengths.size(); ++i) {
        auto start = data.begin() + static_cast<std::ptrdiff_t>(4096 * i);
        messages.emplace_back(start, start + static_cast<std::ptrdiff_t>(lengths[i]));
        expected.push_back(Digest(engines.front(), messages.back(), random));
      }
      for (const LaneEngine& engine : engines) {
        SCOPED_TRACE(std::string(row->title) + " " + engine.name + ", " +
                     std::to_string(lengths.size()) + " messages from " +
                     std::to_string(lengths.front()) + " bytes");
        std::vector<std::string> got = DigestSideBySide(engine, messages, random);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "lane " << i;
      }
    }
  }
}

TEST(DigestRows, EveryRowIsInItsPlaceAndEveryHexLengthFindsItsRow) {
  for (const DigestAlgorithm* row : Digests()) {
    EXPECT_EQ(&AlgorithmOf(row->kind), row);
    EXPECT_LE(row->size, kLongestDigest);
    EXPECT_LE(row->blockSize, kLongestBlock);
    EXPECT_EQ(DigestWithDigits(2 * row->size, row), row) << row->title;
    EXPECT_EQ(DigestWithTag(row->name, std::strlen(row->name)), row) << row->title;
  }
  // Of two digests as long, the first in the table unless the other is preferred.
  EXPECT_EQ(DigestWithDigits(64), &AlgorithmOf(DigestKind::kSha256));
  EXPECT_EQ(DigestWithDigits(128), &AlgorithmOf(DigestKind::kSha512));
  EXPECT_EQ(DigestWithDigits(64, &AlgorithmOf(DigestKind::kSha512)), &AlgorithmOf(DigestKind::kSha256));
  EXPECT_EQ(DigestWithDigits(40), &AlgorithmOf(DigestKind::kSha1));
  EXPECT_EQ(DigestWithDigits(96), &AlgorithmOf(DigestKind::kSha384));
  EXPECT_EQ(DigestWithTag("SHA2-512", 8), &AlgorithmOf(DigestKind::kSha512));
  EXPECT_EQ(DigestWithTag("BLAKE2B-512", 11), &AlgorithmOf(DigestKind::kBlake2b));
}

#if HASHTALLY_HAVE_OPENSSL

struct OpensslDigest {
  DigestKind kind;
  const EVP_MD* (*md)();
};

const OpensslDigest kOpensslDigests[] = {
    {DigestKind::kMd5, EVP_md5},       {DigestKind::kSha256, EVP_sha256},
    {DigestKind::kSha1, EVP_sha1},     {DigestKind::kSha384, EVP_sha384},
    {DigestKind::kSha512, EVP_sha512}, {DigestKind::kBlake2b, EVP_blake2b512},
};

std::string Openssl(const EVP_MD* md, const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr)) return "OpenSSL failed";
  return Hex(digest, length);
}

// Every length to 1024 crosses each block edge and padding edge of every
// digest; the random lengths run through thousands of blocks.
TEST(DigestRows, AgreeWithOpensslOnEveryLengthTo1024AndRandomLengthsToAFewMiB) {
  std::mt19937 random(1024);
  Bytes data(3 * 1024 * 1024 + 77);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 1024; ++length) lengths.push_back(length);
  for (int i = 0; i < 6; ++i) lengths.push_back(random() % data.size());
  lengths.push_back(data.size());
  for (const OpensslDigest& known : kOpensslDigests) {
    for (const LaneEngine& engine : EnginesOf(known.kind)) {
      for (size_t length : lengths) {
        Bytes message(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        ASSERT_EQ(Digest(engine, message, random), Openssl(known.md(), message))
            << engine.algorithm->title << " " << engine.name << ", " << length << " bytes";
      }
    }
  }
}

#elif HASHTALLY_OPENSSL_MISSING

TEST(DigestRows, AgreeWithOpensslOnEveryLengthTo1024AndRandomLengthsToAFewMiB) {
  GTEST_SKIP() << "built without OpenSSL (apt-get install libssl-dev)";
}

#endif

}  // namespace
