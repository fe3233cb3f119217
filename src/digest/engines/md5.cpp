// MD5 (RFC 1321) written for a latency-bound core.
//
// Each of the 64 steps needs the result of the one before, so the speed of a
// block is the length of that chain. The step functions below keep on it
// only what must be there: the message word and the additive constant are
// added into `a` before the new `b` is known, and each auxiliary function is
// written so that at most two operations wait for `b`.
#include "digest/engines/md5.h"

#include <cstddef>
#include <cstring>

#include "digest/engines/engine_common.h"

const unsigned char Md5Padding[64] = {0x80};

namespace {

// Makes the compiler treat `value` as unknown from here on. Without it, GCC
// and Clang may regroup a + x + t + f(b, c, d) so that f, which waits for
// the previous step, is added first and the cheap additions land on the
// chain. Other compilers get the plain expression.
inline uint32_t Settle(uint32_t value) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(value));
#endif
  return value;
}

// Compilers turn this form into a single rotate instruction.
inline uint32_t RotateLeft(uint32_t value, int shift) {
  return (value << shift) | (value >> (32 - shift));
}

// F(b, c, d) = (b & c) | (~b & d), written as d ^ (b & (c ^ d)): c ^ d is
// ready a step early, two operations wait for b.
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                  uint32_t t, int s) {
  a = Settle(a + x + t);
  a += d ^ (b & (c ^ d));
  a = RotateLeft(a, s) + b;
}

// G(b, c, d) = (b & d) | (c & ~d). The two terms never share a set bit, so
// the | may be a +, and c & ~d joins the early sum: one operation waits for b.
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                  uint32_t t, int s) {
  a = Settle(a + x + t + (c & ~d));
  a += b & d;
  a = RotateLeft(a, s) + b;
}

// H(b, c, d) = b ^ c ^ d, with c ^ d formed before b is known.
inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                  uint32_t t, int s) {
  a = Settle(a + x + t);
  a += b ^ Settle(c ^ d);
  a = RotateLeft(a, s) + b;
}

// I(b, c, d) = c ^ (b | ~d), with ~d formed before b is known.
inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                  uint32_t t, int s) {
  a = Settle(a + x + t);
  a += c ^ (b | Settle(~d));
  a = RotateLeft(a, s) + b;
}

}  // namespace

// Writes `length` bytes (a multiple of 4) from words, least significant byte
// of each word first.
static void PackWords(unsigned char* bytes, const uint32_t* words, uint32_t length) {
  for (uint32_t i = 0; i < length; i += 4) {
    uint32_t word = words[i / 4];
    bytes[i] = static_cast<unsigned char>(word);
    bytes[i + 1] = static_cast<unsigned char>(word >> 8);
    bytes[i + 2] = static_cast<unsigned char>(word >> 16);
    bytes[i + 3] = static_cast<unsigned char>(word >> 24);
  }
}

// One word from four bytes, least significant first. Kept apart from the
// loop below because compilers recognise this exact shape as a single load on
// a little-endian host, and lose it when the loop is unrolled around it.
static inline uint32_t UnpackWord(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads `length` bytes (a multiple of 4) back into words.
static void UnpackWords(uint32_t* words, const unsigned char* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; i += 4) words[i / 4] = UnpackWord(&bytes[i]);
}

// Md5Compress is inlined into the block loops of Md5Feed and
// Md5CompressBlocks, where the chaining values can then stay in registers;
// compilers would not inline a function of this size by themselves.
#if defined(__GNUC__) || defined(__clang__)
#define MD5_ALWAYS_INLINE __attribute__((always_inline))
#else
#define MD5_ALWAYS_INLINE
#endif

// One 64-byte block through the compression function of RFC 1321 section 3.4.
// The constants are T[i] = floor(2^32 * |sin(i)|), i = 1..64 in radians, as
// listed in the RFC; regenerate them with
//   python3 -c 'import math; print([hex(int(abs(math.sin(i)) * 2**32)) for i in range(1, 65)])'
MD5_ALWAYS_INLINE static inline void Md5Compress(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  UnpackWords(x, block, 64);
  // The steps read the words through a volatile view, so that each is taken
  // from x where it is used. Otherwise compilers keep copies in registers and
  // spill them to other stack slots, where the wipe at the end cannot reach.
  // Loads are cheap here: they are off the dependency chain.
  const volatile uint32_t* w = x;
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];

  StepF(a, b, c, d, w[ 0], 0xd76aa478,  7);
  StepF(d, a, b, c, w[ 1], 0xe8c7b756, 12);
  StepF(c, d, a, b, w[ 2], 0x242070db, 17);
  StepF(b, c, d, a, w[ 3], 0xc1bdceee, 22);
  StepF(a, b, c, d, w[ 4], 0xf57c0faf,  7);
  StepF(d, a, b, c, w[ 5], 0x4787c62a, 12);
  StepF(c, d, a, b, w[ 6], 0xa8304613, 17);
  StepF(b, c, d, a, w[ 7], 0xfd469501, 22);
  StepF(a, b, c, d, w[ 8], 0x698098d8,  7);
  StepF(d, a, b, c, w[ 9], 0x8b44f7af, 12);
  StepF(c, d, a, b, w[10], 0xffff5bb1, 17);
  StepF(b, c, d, a, w[11], 0x895cd7be, 22);
  StepF(a, b, c, d, w[12], 0x6b901122,  7);
  StepF(d, a, b, c, w[13], 0xfd987193, 12);
  StepF(c, d, a, b, w[14], 0xa679438e, 17);
  StepF(b, c, d, a, w[15], 0x49b40821, 22);

  StepG(a, b, c, d, w[ 1], 0xf61e2562,  5);
  StepG(d, a, b, c, w[ 6], 0xc040b340,  9);
  StepG(c, d, a, b, w[11], 0x265e5a51, 14);
  StepG(b, c, d, a, w[ 0], 0xe9b6c7aa, 20);
  StepG(a, b, c, d, w[ 5], 0xd62f105d,  5);
  StepG(d, a, b, c, w[10], 0x02441453,  9);
  StepG(c, d, a, b, w[15], 0xd8a1e681, 14);
  StepG(b, c, d, a, w[ 4], 0xe7d3fbc8, 20);
  StepG(a, b, c, d, w[ 9], 0x21e1cde6,  5);
  StepG(d, a, b, c, w[14], 0xc33707d6,  9);
  StepG(c, d, a, b, w[ 3], 0xf4d50d87, 14);
  StepG(b, c, d, a, w[ 8], 0x455a14ed, 20);
  StepG(a, b, c, d, w[13], 0xa9e3e905,  5);
  StepG(d, a, b, c, w[ 2], 0xfcefa3f8,  9);
  StepG(c, d, a, b, w[ 7], 0x676f02d9, 14);
  StepG(b, c, d, a, w[12], 0x8d2a4c8a, 20);

  StepH(a, b, c, d, w[ 5], 0xfffa3942,  4);
  StepH(d, a, b, c, w[ 8], 0x8771f681, 11);
  StepH(c, d, a, b, w[11], 0x6d9d6122, 16);
  StepH(b, c, d, a, w[14], 0xfde5380c, 23);
  StepH(a, b, c, d, w[ 1], 0xa4beea44,  4);
  StepH(d, a, b, c, w[ 4], 0x4bdecfa9, 11);
  StepH(c, d, a, b, w[ 7], 0xf6bb4b60, 16);
  StepH(b, c, d, a, w[10], 0xbebfbc70, 23);
  StepH(a, b, c, d, w[13], 0x289b7ec6,  4);
  StepH(d, a, b, c, w[ 0], 0xeaa127fa, 11);
  StepH(c, d, a, b, w[ 3], 0xd4ef3085, 16);
  StepH(b, c, d, a, w[ 6], 0x04881d05, 23);
  StepH(a, b, c, d, w[ 9], 0xd9d4d039,  4);
  StepH(d, a, b, c, w[12], 0xe6db99e5, 11);
  StepH(c, d, a, b, w[15], 0x1fa27cf8, 16);
  StepH(b, c, d, a, w[ 2], 0xc4ac5665, 23);

  StepI(a, b, c, d, w[ 0], 0xf4292244,  6);
  StepI(d, a, b, c, w[ 7], 0x432aff97, 10);
  StepI(c, d, a, b, w[14], 0xab9423a7, 15);
  StepI(b, c, d, a, w[ 5], 0xfc93a039, 21);
  StepI(a, b, c, d, w[12], 0x655b59c3,  6);
  StepI(d, a, b, c, w[ 3], 0x8f0ccc92, 10);
  StepI(c, d, a, b, w[10], 0xffeff47d, 15);
  StepI(b, c, d, a, w[ 1], 0x85845dd1, 21);
  StepI(a, b, c, d, w[ 8], 0x6fa87e4f,  6);
  StepI(d, a, b, c, w[15], 0xfe2ce6e0, 10);
  StepI(c, d, a, b, w[ 6], 0xa3014314, 15);
  StepI(b, c, d, a, w[13], 0x4e0811a1, 21);
  StepI(a, b, c, d, w[ 4], 0xf7537e82,  6);
  StepI(d, a, b, c, w[11], 0xbd3af235, 10);
  StepI(c, d, a, b, w[ 2], 0x2ad7d2bb, 15);
  StepI(b, c, d, a, w[ 9], 0xeb86d391, 21);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  // The message words are a copy of the caller's data; leave none behind.
  WipeWords(x);
}

void Md5Start(Md5Context* context) {
  context->count[0] = 0;
  context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void Md5Feed(Md5Context* context, const unsigned char* input, uint32_t length) {
  uint32_t index = (context->count[0] >> 3) & 0x3F;  // bytes waiting in buffer
  uint32_t bits = length << 3;
  context->count[0] += bits;
  if (context->count[0] < bits) ++context->count[1];
  context->count[1] += length >> 29;

  uint32_t partLength = 64 - index;
  uint32_t i = 0;
  if (length >= partLength) {
    std::memcpy(&context->buffer[index], input, partLength);
    // The chaining values live in a local copy for the whole run of blocks,
    // so that they stay in registers from one block to the next instead of
    // being stored and reloaded on the critical path. Copied word by word: a
    // memcpy here makes GCC pass them through vector registers.
    uint32_t state[4] = {context->state[0], context->state[1], context->state[2],
                         context->state[3]};
    Md5Compress(state, context->buffer);
    // Whole blocks are compressed where they lie. The bound is written as a
    // difference so that a length near 2^32 cannot wrap it.
    for (i = partLength; length - i >= 64; i += 64) Md5Compress(state, &input[i]);
    for (int k = 0; k < 4; ++k) context->state[k] = state[k];
    index = 0;
  }
  // The guard keeps memcpy away from a null input when length is 0.
  if (i < length) std::memcpy(&context->buffer[index], &input[i], length - i);
}

void Md5CompressBlocks(uint32_t state[4], const unsigned char* blocks, size_t blockCount) {
  // A local copy, as in Md5Feed, keeps the chaining values in registers.
  uint32_t local[4] = {state[0], state[1], state[2], state[3]};
  for (size_t i = 0; i < blockCount; ++i) Md5Compress(local, &blocks[64 * i]);
  for (int k = 0; k < 4; ++k) state[k] = local[k];
}

void Md5Finish(unsigned char digest[16], Md5Context* context) {
  unsigned char bits[8];
  PackWords(bits, context->count, 8);
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  Md5Feed(context, Md5Padding, padLength);
  Md5Feed(context, bits, 8);
  PackWords(digest, context->state, 16);
  WipeWords(*context);
}
