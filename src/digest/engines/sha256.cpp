// SHA-256 (FIPS 180-4) in portable C++.
//
// Message words are read and the digest written byte by byte, most
// significant first, so the same code is right on either byte order; on a
// little-endian host compilers turn the byte loads into a load and a bswap.
#include "digest/engines/sha256.h"

#include <cstddef>
#include <cstring>

#include "digest/engines/engine_common.h"
#include "digest/engines/sha256_round_constants.h"

namespace {

// Compilers turn this form into a single rotate instruction.
inline uint32_t RotateRight(uint32_t value, int shift) {
  return (value >> shift) | (value << (32 - shift));
}

inline uint32_t BigSigma0(uint32_t x) { return RotateRight(x, 2) ^ RotateRight(x, 13) ^ RotateRight(x, 22); }
inline uint32_t BigSigma1(uint32_t x) { return RotateRight(x, 6) ^ RotateRight(x, 11) ^ RotateRight(x, 25); }
inline uint32_t SmallSigma0(uint32_t x) { return RotateRight(x, 7) ^ RotateRight(x, 18) ^ (x >> 3); }
inline uint32_t SmallSigma1(uint32_t x) { return RotateRight(x, 17) ^ RotateRight(x, 19) ^ (x >> 10); }

// Ch(e, f, g) = (e & f) ^ (~e & g), and Maj(a, b, c), each in one operation fewer.
inline uint32_t Choose(uint32_t e, uint32_t f, uint32_t g) { return g ^ (e & (f ^ g)); }
inline uint32_t Majority(uint32_t a, uint32_t b, uint32_t c) { return (a & b) | (c & (a | b)); }

// One word from four bytes, most significant first.
inline uint32_t UnpackWord(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

inline void PackWord(unsigned char* bytes, uint32_t word) {
  bytes[0] = static_cast<unsigned char>(word >> 24);
  bytes[1] = static_cast<unsigned char>(word >> 16);
  bytes[2] = static_cast<unsigned char>(word >> 8);
  bytes[3] = static_cast<unsigned char>(word);
}

#if defined(__GNUC__) || defined(__clang__)
#define SHA256_ALWAYS_INLINE __attribute__((always_inline))
#else
#define SHA256_ALWAYS_INLINE
#endif

// The 64 rounds of one block (FIPS 180-4, section 6.2.2). The schedule keeps
// only the last 16 words, in `w`, each replaced in place by the word 16 rounds
// on. Sixteen rounds are written out so that the chaining values rotate through
// the names instead of being moved.
SHA256_ALWAYS_INLINE inline void Compress(uint32_t state[8], const unsigned char block[64],
                                          uint32_t w[16]) {
  for (int i = 0; i < 16; ++i) w[i] = UnpackWord(&block[4 * i]);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, schedule)                              \
  {                                                                                   \
    uint32_t word = w[(i) & 15];                                                      \
    if (schedule) {                                                                   \
      word += SmallSigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] +                   \
              SmallSigma0(w[((i) + 1) & 15]);                                         \
      w[(i) & 15] = word;                                                             \
    }                                                                                 \
    uint32_t t1 = h + BigSigma1(e) + Choose(e, f, g) + kSha256RoundConstants[round + (i)] + word; \
    d += t1;                                                                          \
    h = t1 + BigSigma0(a) + Majority(a, b, c);                                        \
  }
#define SHA256_16_ROUNDS(schedule)                   \
  SHA256_ROUND(a, b, c, d, e, f, g, h, 0, schedule)  \
  SHA256_ROUND(h, a, b, c, d, e, f, g, 1, schedule)  \
  SHA256_ROUND(g, h, a, b, c, d, e, f, 2, schedule)  \
  SHA256_ROUND(f, g, h, a, b, c, d, e, 3, schedule)  \
  SHA256_ROUND(e, f, g, h, a, b, c, d, 4, schedule)  \
  SHA256_ROUND(d, e, f, g, h, a, b, c, 5, schedule)  \
  SHA256_ROUND(c, d, e, f, g, h, a, b, 6, schedule)  \
  SHA256_ROUND(b, c, d, e, f, g, h, a, 7, schedule)  \
  SHA256_ROUND(a, b, c, d, e, f, g, h, 8, schedule)  \
  SHA256_ROUND(h, a, b, c, d, e, f, g, 9, schedule)  \
  SHA256_ROUND(g, h, a, b, c, d, e, f, 10, schedule) \
  SHA256_ROUND(f, g, h, a, b, c, d, e, 11, schedule) \
  SHA256_ROUND(e, f, g, h, a, b, c, d, 12, schedule) \
  SHA256_ROUND(d, e, f, g, h, a, b, c, 13, schedule) \
  SHA256_ROUND(c, d, e, f, g, h, a, b, 14, schedule) \
  SHA256_ROUND(b, c, d, e, f, g, h, a, 15, schedule)
  // The first 16 rounds take the block's words as they are; the rest
  // extend the schedule as they go.
  {
    const int round = 0;
    SHA256_16_ROUNDS(false)
  }
  for (int round = 16; round < 64; round += 16) {
    SHA256_16_ROUNDS(true)
  }
#undef SHA256_16_ROUNDS
#undef SHA256_ROUND

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// Blocks through Compress with the chaining values in a local copy, which
// stays in registers from one block to the next; the schedule words, a copy
// of the caller's data, are wiped at the end.
void CompressRun(uint32_t state[8], const unsigned char* blocks, size_t blockCount) {
  uint32_t local[8];
  for (int k = 0; k < 8; ++k) local[k] = state[k];
  uint32_t w[16];
  for (size_t i = 0; i < blockCount; ++i) Compress(local, &blocks[64 * i], w);
  for (int k = 0; k < 8; ++k) state[k] = local[k];
  WipeWords(w);
}

}  // namespace

void Sha256Start(Sha256Context* context) {
  // The first 32 bits of the fractional parts of the square roots of the
  // first 8 primes (section 5.3.3).
  static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  for (int k = 0; k < 8; ++k) context->state[k] = kInitial[k];
  context->count[0] = 0;
  context->count[1] = 0;
}

void Sha256Feed(Sha256Context* context, const unsigned char* input, uint32_t length) {
  uint32_t index = (context->count[0] >> 3) & 0x3F;  // bytes waiting in buffer
  uint32_t bits = length << 3;
  context->count[0] += bits;
  if (context->count[0] < bits) ++context->count[1];
  context->count[1] += length >> 29;

  uint32_t partLength = 64 - index;
  uint32_t i = 0;
  if (length >= partLength) {
    std::memcpy(&context->buffer[index], input, partLength);
    CompressRun(context->state, context->buffer, 1);
    // Whole blocks are compressed where they lie. The bound is written as a
    // difference so that a length near 2^32 cannot wrap it.
    uint32_t whole = (length - partLength) / 64;
    CompressRun(context->state, &input[partLength], whole);
    i = partLength + 64 * whole;
    index = 0;
  }
  // The guard keeps memcpy away from a null input when length is 0.
  if (i < length) std::memcpy(&context->buffer[index], &input[i], length - i);
}

void Sha256CompressBlocksPortable(uint32_t state[8], const unsigned char* blocks,
                                  size_t blockCount) {
  CompressRun(state, blocks, blockCount);
}

void Sha256Finish(unsigned char digest[32], Sha256Context* context) {
  // The length in bits, most significant byte first, ends the padding.
  unsigned char bits[8];
  PackWord(&bits[0], context->count[1]);
  PackWord(&bits[4], context->count[0]);
  static const unsigned char kPadding[64] = {0x80};
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  Sha256Feed(context, kPadding, padLength);
  Sha256Feed(context, bits, 8);
  for (int k = 0; k < 8; ++k) PackWord(&digest[4 * k], context->state[k]);
  WipeWords(*context);
}
