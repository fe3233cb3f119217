// BLAKE2b-512 (RFC 7693) in portable C++, and the choice of its engine.
// Words are little-endian, read and written byte by byte.
#include "digest/engines/blake2b.h"

#include <cstring>

#include "digest/engines/cpu_features.h"
#include "digest/engines/engine_common.h"
#include "digest/engines/lane_helpers.h"

namespace {

// SHA-512's initial values (section 2.6).
const uint64_t kInitial[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                              0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                              0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The order of the message words in each round; rounds 10 and 11 reuse 0 and 1.
const unsigned char kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// The shift must be 1 to 63: at 0 the left shift would be by 64, which is undefined for a 64-bit
// word. Mix passes 32, 24, 16 and 63.
inline uint64_t RotateRight(uint64_t value, int shift) {
  return (value >> shift) | (value << (64 - shift));
}

// Goes from the highest byte down, so bytes[0] ends up lowest whatever the host's byte order: 01
// 02 followed by six zeros gives 0x0201. Reading single bytes also lets the block start at any
// alignment.
inline uint64_t UnpackWord(const unsigned char* bytes) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | bytes[i];
  return word;
}

// The mixing function G (section 3.1).
ENGINE_INLINE void Mix(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t x, uint64_t y) {
  a += b + x;
  d = RotateRight(d ^ a, 32);
  c += d;
  b = RotateRight(b ^ c, 24);
  a += b + y;
  d = RotateRight(d ^ a, 16);
  c += d;
  b = RotateRight(b ^ c, 63);
}

// One round: the four columns, then the four diagonals, of the working words.
ENGINE_INLINE void Round(uint64_t v[16], const uint64_t m[16], const unsigned char s[16]) {
  Mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  Mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  Mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  Mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  // Each diagonal takes one word from each of the four columns, so all four columns must be mixed
  // before the first diagonal.
  Mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  Mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  Mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  Mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// The compression function F (section 3.2): `counter` bytes of the message
// so far, this block's included; `last` for its last block.
ENGINE_INLINE void Compress(uint64_t h[8], const unsigned char* block, uint64_t counter, bool last,
                            uint64_t m[16]) {
  // The caller owns `m`, so it can wipe the message words once, after its last block.
  for (int i = 0; i < 16; ++i) m[i] = UnpackWord(&block[8 * i]);
  uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kInitial[i];
  }
  // The counter is 64 bits wide, so it reaches v[12] alone; v[13], the place of a 128-bit
  // counter's high half, keeps its initial value.
  v[12] ^= counter;
  if (last) v[14] = ~v[14];
  for (int round = 0; round < 12; ++round) Round(v, m, kSigma[round % 10]);
  // Both halves of the working words are folded into the old chaining value, which is why `h` must
  // stay untouched during the rounds.
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

const EngineRow<Blake2bEngine> kEngines[] = {
    {{"scalar", 1, 1, Blake2bCompressBlocksPortable}, 0},
};
constexpr size_t kEngineCount = sizeof kEngines / sizeof kEngines[0];

}  // namespace

void Blake2bCompressBlocksPortable(Blake2bLane* lane, const unsigned char* blocks,
                                   size_t blockCount) {
  uint64_t m[16];
  for (size_t i = 0; i < blockCount; ++i) {
    // Counted before compressing, because the counter includes the block at hand: a message's
    // first block goes in with 128, its second with 256.
    lane->counter += 128;
    Compress(lane->chaining, &blocks[128 * i], lane->counter, false, m);
  }
  WipeWords(m);
}

void Blake2bLaneStart(Blake2bLaneState* state, unsigned lane) {
  // With kBlake2bMaxLanes at 1, the only valid `lane` is 0.
  Blake2bLane& one = state->lanes[lane];
  for (int i = 0; i < 8; ++i) one.chaining[i] = kInitial[i];
  // The parameter block: a 64-byte digest, no key, fanout and depth 1.
  one.chaining[0] ^= 0x01010040;
  one.counter = 0;
}

void Blake2bLaneCompress(const Blake2bEngine& engine, Blake2bLaneState* state, unsigned lane,
                         const unsigned char* blocks, size_t blockCount) {
  engine.compressOne(&state->lanes[lane], blocks, blockCount);
}

void Blake2bLaneFinish(const Blake2bLaneState* state, unsigned lane, const unsigned char* tail,
                       unsigned tailLength, uint64_t totalLength, unsigned char digest[64]) {
  unsigned char block[128] = {};
  // An empty message may come with a null `tail`, which memcpy must not be given even for zero
  // bytes.
  if (tailLength != 0) std::memcpy(block, tail, tailLength);
  uint64_t h[8];
  // Works on a copy, as the state is const: the lane keeps its chaining values until it is started
  // again.
  for (int i = 0; i < 8; ++i) h[i] = state->lanes[lane].chaining[i];
  uint64_t m[16];
  // The count is the true length, without the zero padding. A 300-byte message has two blocks
  // compressed earlier (256 bytes) and a tail of 44, so 300 goes in here; one of exactly 128 bytes
  // arrives whole as the tail.
  Compress(h, block, totalLength, true, m);
  // Lowest byte of each word first: digest[9] is h[1] >> 8.
  for (int k = 0; k < 64; ++k) digest[k] = static_cast<unsigned char>(h[k / 8] >> (8 * (k % 8)));
  WipeWords(m);
  WipeWords(block);
}

size_t Blake2bRunnableEngines(const Blake2bEngine* engines[], size_t capacity) {
  return RunnableEntries(kEngines, CpuFeatures(), engines, capacity);
}

const Blake2bEngine& Blake2bSelectEngine(const char* request) {
  const Blake2bEngine* engines[kEngineCount];
  // The inner call fills `engines` and gives its count before the selection by name reads the
  // array.
  return SelectLaneEngineByName(engines, Blake2bRunnableEngines(engines, kEngineCount), request);
}
