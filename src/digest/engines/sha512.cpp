// SHA-512 and SHA-384 (FIPS 180-4) in portable C++, and the choice of their
// engine. Words are read and written most significant byte first, whatever
// the host's byte order.
#include "digest/engines/sha512.h"

#include "digest/engines/cpu_features.h"
#include "digest/engines/engine_common.h"
#include "digest/engines/lane_helpers.h"
#include "digest/engines/md_padding.h"

namespace {

// The first 64 bits of the fractional parts of the cube roots of the first
// 80 primes (section 4.2.3).
const uint64_t kRoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// The shift must lie between 1 and 63: a shift of 0 would also shift left by 64, which is
// undefined for a 64-bit word. The callers here use constants from 1 to 61.
inline uint64_t RotateRight(uint64_t value, int shift) {
  return (value >> shift) | (value << (64 - shift));
}

// Builds the word bytewise, so neither alignment nor the host's byte order matters: the bytes 01
// 02 03 04 05 06 07 08 give 0x0102030405060708.
inline uint64_t UnpackWord(const unsigned char* bytes) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word << 8 | bytes[i];
  return word;
}

// Word i of the schedule, made in place from the 16 before it (`w` keeps
// the last 16): the first 16 are the block's own.
ENGINE_INLINE uint64_t ScheduleWord(uint64_t w[16], int i) {
  if (i < 16) return w[i];
  // Indices wrap modulo 16, so i + 1, i + 9 and i + 14 name the words 15, 7 and 2 places back. For
  // i = 16 these are w[1], w[9] and w[14].
  uint64_t w1 = w[(i + 1) & 15], w14 = w[(i + 14) & 15];
  // The slot still holds word i - 16, which the addition needs as its fourth term. Each i must
  // therefore be asked for exactly once and in rising order; a repeated call would add to the new
  // word again.
  w[i & 15] += (RotateRight(w14, 19) ^ RotateRight(w14, 61) ^ (w14 >> 6)) + w[(i + 9) & 15] +
               (RotateRight(w1, 1) ^ RotateRight(w1, 8) ^ (w1 >> 7));
  return w[i & 15];
}

// Round i: the chaining values rotate through the names from one call to
// the next instead of being moved, so only d and h change.
ENGINE_INLINE void Round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f,
                         uint64_t g, uint64_t& h, uint64_t w[16], int i) {
  // The expression g ^ (e & (f ^ g)) takes the bit of f where e has a 1 and the bit of g where it
  // has a 0. The old h goes in here, before it is overwritten below.
  uint64_t t1 = h + (RotateRight(e, 14) ^ RotateRight(e, 18) ^ RotateRight(e, 41)) +
                (g ^ (e & (f ^ g))) + kRoundConstants[i] + ScheduleWord(w, i);
  d += t1;
  // The last term is the bitwise majority of a, b and c. Sums wrap modulo 2^64, as the algorithm
  // requires.
  h = t1 + (RotateRight(a, 28) ^ RotateRight(a, 34) ^ RotateRight(a, 39)) +
      ((a & b) | (c & (a | b)));
}

// The 80 rounds of one block, eight at a time.
ENGINE_INLINE void Compress(uint64_t state[8], const unsigned char* block, uint64_t w[16]) {
  // Fills all 16 words first, since later schedule words overwrite them in place.
  for (int i = 0; i < 16; ++i) w[i] = UnpackWord(&block[8 * i]);
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 80; i += 8) {
    // Each call passes the names one place further round: the new first value was left in h and
    // the new fifth in d, so the next call starts with h. After eight calls every name is back in
    // its own position and the loop can repeat.
    Round(a, b, c, d, e, f, g, h, w, i);
    Round(h, a, b, c, d, e, f, g, w, i + 1);
    Round(g, h, a, b, c, d, e, f, w, i + 2);
    Round(f, g, h, a, b, c, d, e, w, i + 3);
    Round(e, f, g, h, a, b, c, d, w, i + 4);
    Round(d, e, f, g, h, a, b, c, w, i + 5);
    Round(c, d, e, f, g, h, a, b, w, i + 6);
    Round(b, c, d, e, f, g, h, a, w, i + 7);
  }
  // The rounds worked on copies, so the state still holds the values from before this block, and
  // adding them chains one block to the next.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void Start(Sha512LaneState* state, unsigned lane, const uint64_t initial[8]) {
  for (int k = 0; k < 8; ++k) state->chaining[lane][k] = initial[k];
}

const EngineRow<Sha512Engine> kEngines[] = {
    {{"scalar", 1, 1, Sha512CompressBlocksPortable}, 0},
};
// Counted from the table, so the array in Sha512SelectEngine grows with any row added.
constexpr size_t kEngineCount = sizeof kEngines / sizeof kEngines[0];

}  // namespace

void Sha512CompressBlocksPortable(uint64_t state[8], const unsigned char* blocks,
                                  size_t blockCount) {
  uint64_t w[16];
  // Blocks must go in message order, because each starts from the state the one before left. A
  // count of 0 leaves the state as it was.
  for (size_t i = 0; i < blockCount; ++i) Compress(state, &blocks[128 * i], w);
  // The schedule is derived from message data, so it is cleared once, after the last block has
  // used it.
  WipeWords(w);
}

// The initial values: the first 64 bits of the fractional parts of the square
// roots of the first 8 primes (SHA-512), and of the next 8 (SHA-384).
void Sha512LaneStart(Sha512LaneState* state, unsigned lane) {
  static const uint64_t kInitial[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                       0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                       0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  Start(state, lane, kInitial);
}

// Since the starting values differ, a SHA-384 digest is not the beginning of the SHA-512 digest of
// the same message.
void Sha384LaneStart(Sha512LaneState* state, unsigned lane) {
  static const uint64_t kInitial[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                       0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                       0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  Start(state, lane, kInitial);
}

void Sha512LaneCompress(const Sha512Engine& engine, Sha512LaneState* state, unsigned lane,
                        const unsigned char* blocks, size_t blockCount) {
  // Takes whole blocks only; a partial block stays with the caller until Sha512LaneFinish gets it
  // as the tail.
  engine.compressOne(state->chaining[lane], blocks, blockCount);
}

void Sha512LaneFinish(const Sha512LaneState* state, unsigned lane, const unsigned char* tail,
                      unsigned tailLength, uint64_t totalLength, unsigned size,
                      unsigned char* digest) {
  // Room for two blocks. Padding adds a marker byte and a 16-byte length, so a tail of 111 bytes
  // just fills one block (111 + 1 + 16 = 128), while 112 or more need a second.
  unsigned char last[256];
  size_t count = PadLastBlocks(tail, tailLength, totalLength, 128, 16, last);
  uint64_t chaining[8];
  // Works on a copy, which leaves the lane's state unchanged.
  for (int k = 0; k < 8; ++k) chaining[k] = state->chaining[lane][k];
  Sha512CompressBlocksPortable(chaining, last, count);
  // Writes each word's most significant byte first: k = 9 takes word 1 shifted right by 48, its
  // second byte. At most 64 bytes can be asked for.
  for (unsigned k = 0; k < size; ++k) digest[k] = static_cast<unsigned char>(chaining[k / 8] >> (56 - 8 * (k % 8)));
  WipeWords(last);
}

size_t Sha512RunnableEngines(const Sha512Engine* engines[], size_t capacity) {
  return RunnableEntries(kEngines, CpuFeatures(), engines, capacity);
}

const Sha512Engine& Sha512SelectEngine(const char* request) {
  const Sha512Engine* engines[kEngineCount];
  // The inner call fills the array while the arguments are evaluated, so the list is complete
  // before the selection reads it.
  return SelectLaneEngineByName(engines, Sha512RunnableEngines(engines, kEngineCount), request);
}
