// Tests of the portable SHA-256 engine: the FIPS 180-4 examples fed in many
// ways, the padding edges, the bit count past 2^32 bits, agreement with
// OpenSSL on every short length and on long ones, and the final wipe.
#include "digest/engines/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if HASHTALLY_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;
using Pieces = std::vector<uint32_t>;

std::string Hex(const unsigned char digest[32]) {
  char text[65];
  for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Feeds `data` as consecutive pieces of the given sizes, which add up to its
// length; an empty piece is fed as a null pointer.
std::string DigestInPieces(const Bytes& data, const Pieces& pieces) {
  Sha256Context context;
  Sha256Start(&context);
  size_t position = 0;
  for (uint32_t size : pieces) {
    Sha256Feed(&context, size ? data.data() + position : nullptr, size);
    position += size;
  }
  EXPECT_EQ(position, data.size()) << "pieces do not cover the data";
  unsigned char digest[32];
  Sha256Finish(digest, &context);
  return Hex(digest);
}

Pieces OnePiece(size_t length) { return {static_cast<uint32_t>(length)}; }

// Pieces of `size` bytes, the last one shorter.
Pieces EvenPieces(size_t length, uint32_t size) {
  Pieces pieces;
  for (size_t left = length; left > 0; left -= pieces.back())
    pieces.push_back(static_cast<uint32_t>(left < size ? left : size));
  return pieces;
}

// Pieces of random sizes up to `largest` bytes, with empty pieces among them.
Pieces RandomPieces(size_t length, std::mt19937& random, uint32_t largest = 200) {
  Pieces pieces;
  std::uniform_int_distribution<uint32_t> size(0, largest);
  for (size_t left = length; left > 0;) {
    uint32_t piece = random() % 4 == 0 ? 0 : size(random);
    if (piece > left) piece = static_cast<uint32_t>(left);
    pieces.push_back(piece);
    left -= piece;
  }
  pieces.push_back(0);
  return pieces;
}

// Byte i is (7 i + 3) mod 256: no zero runs, and no period that divides 64.
Bytes Pattern(size_t length) {
  Bytes data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  return data;
}

// The examples of FIPS 180-4 (NIST's SHA256.pdf and SHA2_Additional.pdf),
// and the empty message.
const struct {
  std::string input;
  const char* digest;
} kFipsExamples[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, FipsExamplesInOneFeedByteByByteAndInRandomPieces) {
  std::mt19937 random(1804);
  for (const auto& example : kFipsExamples) {
    SCOPED_TRACE(example.input.size());
    Bytes data(example.input.begin(), example.input.end());
    EXPECT_EQ(DigestInPieces(data, OnePiece(data.size())), example.digest);
    EXPECT_EQ(DigestInPieces(data, EvenPieces(data.size(), 1)), example.digest);
    for (int round = 0; round < 5; ++round)
      EXPECT_EQ(DigestInPieces(data, RandomPieces(data.size(), random, 5000)), example.digest);
  }
}

// Lengths around the block edges. 55 and 119 leave room for the length in
// the last block; 56, 63, 120 and 127 push the padding into one more block;
// 64 and 128 end on a boundary. Digests of Pattern(length), from
//   python3 -c "import sys; sys.stdout.buffer.write(bytes((i*7+3)%256 for i in range(N)))" | sha256sum
const struct {
  size_t length;
  const char* digest;
} kPaddingEdges[] = {
    {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
    {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
    {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
    {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
    {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
    {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
    {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
    {127, "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
    {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
    {129, "307f8fc2c1622b92762e818d39a185d4d667ad49a4b07ceae1f4afa008a93ec4"},
};

TEST(Sha256, PaddingEdgesInOneFeedAndInPiecesAroundTheBlockSize) {
  for (const auto& edge : kPaddingEdges) {
    SCOPED_TRACE(edge.length);
    Bytes data = Pattern(edge.length);
    EXPECT_EQ(DigestInPieces(data, OnePiece(data.size())), edge.digest);
    for (uint32_t size : {1u, 63u, 64u, 65u})
      EXPECT_EQ(DigestInPieces(data, EvenPieces(data.size(), size)), edge.digest) << size;
  }
}

// 2^29 + 1 bytes are 2^32 + 8 bits: the low word of the count wraps and the
// high word must take the carry, whether it comes from one Sha256Feed of the
// whole (length >> 29) or from the sum overflowing between pieces. Oracle:
//   head -c 536870913 /dev/zero | sha256sum
TEST(Sha256, BitCountCarriesIntoTheHighWordPastTwoToThe29Bytes) {
  const size_t length = (size_t{1} << 29) + 1;
  Bytes zeros(length);
  Sha256Context context;
  Sha256Start(&context);
  Sha256Feed(&context, zeros.data(), static_cast<uint32_t>(length));
  EXPECT_EQ(context.count[0], 8u);
  EXPECT_EQ(context.count[1], 1u);
  unsigned char digest[32];
  Sha256Finish(digest, &context);
  EXPECT_EQ(Hex(digest), "7c40fe5ce847740d0f0d0cdde3949d6585804cdec3ae61a15b923165699c8137");

  // The other carry, without hashing half a gigabyte once more (a second
  // pass takes a minute under an emulator): a context 32 bytes short of
  // 2^29 bytes takes 64 more.
  Sha256Start(&context);
  context.count[0] = 0xFFFFFF00u;
  Sha256Feed(&context, zeros.data(), 64);
  EXPECT_EQ(context.count[0], 0x100u);
  EXPECT_EQ(context.count[1], 1u);
}

TEST(Sha256, CompressBlocksIsTheBlockLoopOfFeed) {
  // The digest of five whole blocks, from the portable compressor and a
  // context continued from its chaining values.
  Bytes data = Pattern(5 * 64 + 9);
  Sha256Context context;
  Sha256Start(&context);
  Sha256CompressBlocksPortable(context.state, data.data(), 5);
  context.count[0] = 5 * 64 * 8;
  Sha256Feed(&context, data.data() + 5 * 64, 9);
  unsigned char digest[32];
  Sha256Finish(digest, &context);
  EXPECT_EQ(Hex(digest), DigestInPieces(data, OnePiece(data.size())));
}

#if HASHTALLY_HAVE_OPENSSL
Bytes RandomBytes(size_t length, std::mt19937& random) {
  Bytes data(length);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

std::string OpensslDigest(const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) ||
      length != 32)
    return "OpenSSL failed";
  return Hex(digest);
}

TEST(Sha256, AgreesWithOpensslOnEveryLengthUpTo1024) {
  std::mt19937 random(180);
  for (size_t length = 0; length <= 1024; ++length) {
    SCOPED_TRACE(length);
    Bytes data = RandomBytes(length, random);
    std::string expected = OpensslDigest(data);
    EXPECT_EQ(DigestInPieces(data, OnePiece(length)), expected);
    EXPECT_EQ(DigestInPieces(data, RandomPieces(length, random)), expected);
  }
}

TEST(Sha256, AgreesWithOpensslOnRandomLengthsUpTo16MiB) {
  std::mt19937 random(4);
  std::uniform_int_distribution<size_t> length(1025, size_t{16} << 20);
  for (int round = 0; round < 6; ++round) {
    Bytes data = RandomBytes(length(random), random);
    SCOPED_TRACE(data.size());
    EXPECT_EQ(DigestInPieces(data, RandomPieces(data.size(), random, 1 << 20)),
              OpensslDigest(data));
  }
}
#elif HASHTALLY_OPENSSL_MISSING
TEST(Sha256, AgreesWithOpensslOnEveryLengthUpTo1024) {
  GTEST_SKIP() << "built without OpenSSL (apt-get install libssl-dev)";
}

TEST(Sha256, AgreesWithOpensslOnRandomLengthsUpTo16MiB) {
  GTEST_SKIP() << "built without OpenSSL (apt-get install libssl-dev)";
}
#endif

TEST(Sha256, FinishLeavesEveryByteOfTheContextZero) {
  // Lengths that leave the buffer empty, partly and almost full.
  for (size_t length : {size_t{0}, size_t{64}, size_t{77}, size_t{127}}) {
    SCOPED_TRACE(length);
    Bytes data(length, 0xA5);
    Sha256Context context;
    Sha256Start(&context);
    Sha256Feed(&context, data.data(), static_cast<uint32_t>(length));
    unsigned char digest[32];
    Sha256Finish(digest, &context);
    const Sha256Context zero = {};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
  }
}

}  // namespace
