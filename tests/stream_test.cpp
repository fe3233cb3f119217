// Tests of the single-stream engines of both digests: known answers fed in
// many ways, the padding edges, the bit count past 2^32 bits, the block loop
// against Feed, agreement with OpenSSL, and the final wipe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if HASHTALLY_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include "stream_traits.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Pieces = std::vector<uint32_t>;

struct KnownAnswer {
  std::string input;
  const char* digest;
};

struct PaddingEdge {
  size_t length;
  const char* digest;
};

// What each digest is checked against.
struct StreamCases {
  const char* name;
  std::vector<KnownAnswer> knownAnswers;
  unsigned knownAnswerSeed;
  int knownAnswerRounds;          // random splits of each known answer
  uint32_t knownAnswerLargestPiece;
  std::vector<PaddingEdge> paddingEdges;
  const char* zerosPastTheWrap;   // digest of 2^29 + 1 zero bytes
  bool carryBetweenPiecesInFull;  // hash the 2^29 + 1 bytes once more in pieces
#if HASHTALLY_HAVE_OPENSSL
  const EVP_MD* (*openssl)();
#endif
};

// Lengths around the block edges. 55 and 119 leave room for the length in
// the last block; 56, 63, 120 and 127 push the padding into one more block;
// 64 and 128 end on a boundary. Digests of Pattern(length), from
//   python3 -c "import sys; sys.stdout.buffer.write(bytes((i*7+3)%256 for i in range(N)))" | md5sum
// (and sha256sum). The digests of 2^29 + 1 zero bytes from
//   head -c 536870913 /dev/zero | md5sum
template <class Stream>
const StreamCases& CasesOf();

template <>
const StreamCases& CasesOf<Md5Stream>() {
  static const StreamCases cases = {
      "Md5",
      // RFC 1321, appendix A.5.
      {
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
      },
      1321,
      20,
      200,
      {
          {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
          {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
          {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
          {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"}, {127, "acce2474d6cc8302120d09c818d17ef7"},
          {128, "10b2da1a82f16d99a81a7203fe9f02cb"}, {129, "03fefbbcebe2959cf2270241aafe0250"},
      },
      "ea3b62c6b93cb3625a1fd76777985f5a",
      true,
#if HASHTALLY_HAVE_OPENSSL
      EVP_md5,
#endif
  };
  return cases;
}

template <>
const StreamCases& CasesOf<Sha256Stream>() {
  static const StreamCases cases = {
      "Sha256",
      // The examples of FIPS 180-4 (NIST's SHA256.pdf and SHA2_Additional.pdf),
      // and the empty message.
      {
          {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
          {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
          {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
           "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
          {std::string(1000000, 'a'),
           "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      },
      1804,
      5,
      5000,
      {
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
      },
      "7c40fe5ce847740d0f0d0cdde3949d6585804cdec3ae61a15b923165699c8137",
      // A second pass over half a gigabyte takes a minute under an emulator.
      false,
#if HASHTALLY_HAVE_OPENSSL
      EVP_sha256,
#endif
  };
  return cases;
}

struct DigestName {
  template <class Stream>
  static std::string GetName(int) {
    return CasesOf<Stream>().name;
  }
};

template <class Stream>
class StreamDigestTest : public ::testing::Test {
 protected:
  static std::string Hex(const unsigned char* digest) {
    char text[2 * Stream::kDigestSize + 1];
    for (size_t i = 0; i < Stream::kDigestSize; ++i)
      std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
  }

  // Feeds `data` as consecutive pieces of the given sizes, which add up to its
  // length; an empty piece is fed as a null pointer.
  static std::string DigestInPieces(const Bytes& data, const Pieces& pieces) {
    typename Stream::Context context;
    Stream::Start(&context);
    size_t position = 0;
    for (uint32_t size : pieces) {
      Stream::Feed(&context, size ? data.data() + position : nullptr, size);
      position += size;
    }
    EXPECT_EQ(position, data.size()) << "pieces do not cover the data";
    unsigned char digest[Stream::kDigestSize];
    Stream::Finish(digest, &context);
    return Hex(digest);
  }

#if HASHTALLY_HAVE_OPENSSL
  static std::string OpensslDigest(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &length, CasesOf<Stream>().openssl(),
                    nullptr) ||
        length != Stream::kDigestSize)
      return "OpenSSL failed";
    return Hex(digest);
  }
#endif
};

using StreamTypes = ::testing::Types<Md5Stream, Sha256Stream>;
TYPED_TEST_SUITE(StreamDigestTest, StreamTypes, DigestName);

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

TYPED_TEST(StreamDigestTest, KnownAnswersInOneFeedByteByByteAndInRandomPieces) {
  const StreamCases& cases = CasesOf<TypeParam>();
  std::mt19937 random(cases.knownAnswerSeed);
  for (const KnownAnswer& answer : cases.knownAnswers) {
    SCOPED_TRACE(answer.input.size() < 100 ? answer.input : std::to_string(answer.input.size()));
    Bytes data(answer.input.begin(), answer.input.end());
    EXPECT_EQ(this->DigestInPieces(data, OnePiece(data.size())), answer.digest);
    EXPECT_EQ(this->DigestInPieces(data, EvenPieces(data.size(), 1)), answer.digest);
    for (int round = 0; round < cases.knownAnswerRounds; ++round)
      EXPECT_EQ(this->DigestInPieces(
                    data, RandomPieces(data.size(), random, cases.knownAnswerLargestPiece)),
                answer.digest);
  }
}

TYPED_TEST(StreamDigestTest, PaddingEdgesInOneFeedAndInPiecesAroundTheBlockSize) {
  for (const PaddingEdge& edge : CasesOf<TypeParam>().paddingEdges) {
    SCOPED_TRACE(edge.length);
    Bytes data = Pattern(edge.length);
    EXPECT_EQ(this->DigestInPieces(data, OnePiece(data.size())), edge.digest);
    for (uint32_t size : {1u, 63u, 64u, 65u})
      EXPECT_EQ(this->DigestInPieces(data, EvenPieces(data.size(), size)), edge.digest) << size;
  }
}

// 2^29 + 1 bytes are 2^32 + 8 bits: the low word of the count wraps and the
// high word must take the carry, whether it comes from one Feed of the whole
// (length >> 29) or from the sum overflowing between pieces.
TYPED_TEST(StreamDigestTest, BitCountCarriesIntoTheHighWordPastTwoToThe29Bytes) {
  const StreamCases& cases = CasesOf<TypeParam>();
  const size_t length = (size_t{1} << 29) + 1;
  Bytes zeros(length);
  typename TypeParam::Context context;
  TypeParam::Start(&context);
  TypeParam::Feed(&context, zeros.data(), static_cast<uint32_t>(length));
  EXPECT_EQ(context.count[0], 8u);
  EXPECT_EQ(context.count[1], 1u);
  unsigned char digest[TypeParam::kDigestSize];
  TypeParam::Finish(digest, &context);
  EXPECT_EQ(this->Hex(digest), cases.zerosPastTheWrap);

  // The carry between pieces: a context 32 bytes short of 2^29 bytes takes
  // 64 more.
  TypeParam::Start(&context);
  context.count[0] = 0xFFFFFF00u;
  TypeParam::Feed(&context, zeros.data(), 64);
  EXPECT_EQ(context.count[0], 0x100u);
  EXPECT_EQ(context.count[1], 1u);

  if (cases.carryBetweenPiecesInFull) {
    // One odd byte first, so that every later piece straddles a block edge.
    Pieces pieces = EvenPieces(length - 1, 16384);
    pieces.insert(pieces.begin(), 1);
    EXPECT_EQ(this->DigestInPieces(zeros, pieces), cases.zerosPastTheWrap);
  }
}

TYPED_TEST(StreamDigestTest, CompressBlocksIsTheBlockLoopOfFeed) {
  // The digest of five whole blocks, from the block loop and a context
  // continued from its chaining values.
  Bytes data = Pattern(5 * 64 + 9);
  typename TypeParam::Context context;
  TypeParam::Start(&context);
  TypeParam::CompressBlocks(context.state, data.data(), 5);
  context.count[0] = 5 * 64 * 8;
  TypeParam::Feed(&context, data.data() + 5 * 64, 9);
  unsigned char digest[TypeParam::kDigestSize];
  TypeParam::Finish(digest, &context);
  EXPECT_EQ(this->Hex(digest), this->DigestInPieces(data, OnePiece(data.size())));
}

#if HASHTALLY_HAVE_OPENSSL
Bytes RandomBytes(size_t length, std::mt19937& random) {
  Bytes data(length);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

TYPED_TEST(StreamDigestTest, AgreesWithOpensslOnEveryLengthUpTo1024) {
  std::mt19937 random(180);
  for (size_t length = 0; length <= 1024; ++length) {
    SCOPED_TRACE(length);
    Bytes data = RandomBytes(length, random);
    std::string expected = this->OpensslDigest(data);
    EXPECT_EQ(this->DigestInPieces(data, OnePiece(length)), expected);
    EXPECT_EQ(this->DigestInPieces(data, RandomPieces(length, random)), expected);
  }
}

TYPED_TEST(StreamDigestTest, AgreesWithOpensslOnRandomLengthsAndSplits) {
  std::mt19937 random(20240229);
  std::uniform_int_distribution<size_t> length(0, 3000);
  for (int round = 0; round < 300; ++round) {
    Bytes data = RandomBytes(length(random), random);
    SCOPED_TRACE(data.size());
    EXPECT_EQ(this->DigestInPieces(data, RandomPieces(data.size(), random)),
              this->OpensslDigest(data));
  }
}

TYPED_TEST(StreamDigestTest, AgreesWithOpensslOnRandomLengthsUpTo16MiB) {
  std::mt19937 random(4);
  std::uniform_int_distribution<size_t> length(1025, size_t{16} << 20);
  for (int round = 0; round < 6; ++round) {
    Bytes data = RandomBytes(length(random), random);
    SCOPED_TRACE(data.size());
    EXPECT_EQ(this->DigestInPieces(data, RandomPieces(data.size(), random, 1 << 20)),
              this->OpensslDigest(data));
  }
}
#elif HASHTALLY_OPENSSL_MISSING
TYPED_TEST(StreamDigestTest, AgreesWithOpenssl) {
  GTEST_SKIP() << "built without OpenSSL (apt-get install libssl-dev)";
}
#endif

TYPED_TEST(StreamDigestTest, FinishLeavesEveryByteOfTheContextZero) {
  // Lengths that leave the buffer empty, partly and almost full.
  for (size_t length : {size_t{0}, size_t{64}, size_t{77}, size_t{127}}) {
    SCOPED_TRACE(length);
    Bytes data(length, 0xA5);
    typename TypeParam::Context context;
    TypeParam::Start(&context);
    TypeParam::Feed(&context, data.data(), static_cast<uint32_t>(length));
    unsigned char digest[TypeParam::kDigestSize];
    TypeParam::Finish(digest, &context);
    const typename TypeParam::Context zero = {};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
  }
}

}  // namespace
