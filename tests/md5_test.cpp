// Tests of the MD5 engine: known answers fed in many ways, the padding edges,
// the bit count past 2^32 bits, agreement with OpenSSL, and the final wipe.
#include "digest/engines/md5.h"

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

std::string Hex(const unsigned char digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Feeds `data` as consecutive pieces of the given sizes, which add up to its
// length; an empty piece is fed as a null pointer.
std::string DigestInPieces(const Bytes& data, const Pieces& pieces) {
  Md5Context context;
  Md5Start(&context);
  size_t position = 0;
  for (uint32_t size : pieces) {
    Md5Feed(&context, size ? data.data() + position : nullptr, size);
    position += size;
  }
  EXPECT_EQ(position, data.size()) << "pieces do not cover the data";
  unsigned char digest[16];
  Md5Finish(digest, &context);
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

// Pieces of random sizes up to 200 bytes, with empty pieces among them.
Pieces RandomPieces(size_t length, std::mt19937& random) {
  Pieces pieces;
  std::uniform_int_distribution<uint32_t> size(0, 200);
  for (size_t left = length; left > 0;) {
    uint32_t piece = random() % 4 == 0 ? 0 : size(random);
    if (piece > left) piece = static_cast<uint32_t>(left);
    pieces.push_back(piece);
    left -= piece;
  }
  pieces.push_back(0);
  return pieces;
}

Bytes FromText(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Byte i is (7 i + 3) mod 256: no zero runs, and no period that divides 64.
Bytes Pattern(size_t length) {
  Bytes data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  return data;
}

struct KnownAnswer {
  const char* input;
  const char* digest;
};

// RFC 1321, appendix A.5.
const KnownAnswer kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890"
     "1234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcSuiteInOneFeedByteByByteAndInRandomPieces) {
  std::mt19937 random(1321);
  for (const KnownAnswer& answer : kRfcSuite) {
    SCOPED_TRACE(answer.input);
    Bytes data = FromText(answer.input);
    EXPECT_EQ(DigestInPieces(data, OnePiece(data.size())), answer.digest);
    EXPECT_EQ(DigestInPieces(data, EvenPieces(data.size(), 1)), answer.digest);
    for (int round = 0; round < 20; ++round)
      EXPECT_EQ(DigestInPieces(data, RandomPieces(data.size(), random)), answer.digest);
  }
}

// Lengths around the block edges. 55 and 119 leave room for the length in
// the last block; 56, 63, 120 and 127 push the padding into one more block;
// 64 and 128 end on a boundary. Digests of Pattern(length), from
//   python3 -c "import sys; sys.stdout.buffer.write(bytes((i*7+3)%256 for i in range(N)))" | md5sum
const struct {
  size_t length;
  const char* digest;
} kPaddingEdges[] = {
    {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
    {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
    {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
    {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"}, {127, "acce2474d6cc8302120d09c818d17ef7"},
    {128, "10b2da1a82f16d99a81a7203fe9f02cb"}, {129, "03fefbbcebe2959cf2270241aafe0250"},
};

TEST(Md5, PaddingEdgesInOneFeedAndInPiecesAroundTheBlockSize) {
  for (const auto& edge : kPaddingEdges) {
    SCOPED_TRACE(edge.length);
    Bytes data = Pattern(edge.length);
    EXPECT_EQ(DigestInPieces(data, OnePiece(data.size())), edge.digest);
    for (uint32_t size : {1u, 63u, 64u, 65u})
      EXPECT_EQ(DigestInPieces(data, EvenPieces(data.size(), size)), edge.digest) << size;
  }
}

// 2^29 + 1 bytes are 2^32 + 8 bits: the low word of the count wraps and the
// high word must take the carry, whether it comes from one Md5Feed of the
// whole (length >> 29) or from the sum overflowing between pieces. Oracle:
//   head -c 536870913 /dev/zero | md5sum
TEST(Md5, BitCountCarriesIntoTheHighWordPastTwoToThe29Bytes) {
  const char* const kZeros = "ea3b62c6b93cb3625a1fd76777985f5a";
  const size_t length = (size_t{1} << 29) + 1;
  Bytes zeros(length);

  Md5Context context;
  Md5Start(&context);
  Md5Feed(&context, zeros.data(), static_cast<uint32_t>(length));
  EXPECT_EQ(context.count[0], 8u);
  EXPECT_EQ(context.count[1], 1u);
  unsigned char digest[16];
  Md5Finish(digest, &context);
  EXPECT_EQ(Hex(digest), kZeros);

  // One odd byte first, so that every later piece straddles a block edge.
  Pieces pieces = EvenPieces(length - 1, 16384);
  pieces.insert(pieces.begin(), 1);
  EXPECT_EQ(DigestInPieces(zeros, pieces), kZeros);
}

#if HASHTALLY_HAVE_OPENSSL
std::string OpensslDigest(const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) || length != 16)
    return "OpenSSL failed";
  return Hex(digest);
}
#endif

#if HASHTALLY_HAVE_OPENSSL
TEST(Md5, AgreesWithOpensslOnRandomLengthsAndSplits) {
  std::mt19937 random(20240229);
  std::uniform_int_distribution<size_t> length(0, 3000);
  for (int round = 0; round < 300; ++round) {
    Bytes data(length(random));
    for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
    SCOPED_TRACE(data.size());
    EXPECT_EQ(DigestInPieces(data, RandomPieces(data.size(), random)), OpensslDigest(data));
  }
}
#elif HASHTALLY_OPENSSL_MISSING
TEST(Md5, AgreesWithOpensslOnRandomLengthsAndSplits) {
  GTEST_SKIP() << "built without OpenSSL (apt-get install libssl-dev)";
}
#endif

TEST(Md5, FinishLeavesEveryByteOfTheContextZero) {
  // Lengths that leave the buffer empty, partly and almost full.
  for (size_t length : {size_t{0}, size_t{64}, size_t{77}, size_t{127}}) {
    SCOPED_TRACE(length);
    Bytes data(length, 0xA5);
    Md5Context context;
    Md5Start(&context);
    Md5Feed(&context, data.data(), static_cast<uint32_t>(length));
    unsigned char digest[16];
    Md5Finish(digest, &context);
    const Md5Context zero = {};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
  }
}

}  // namespace
