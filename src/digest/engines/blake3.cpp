// BLAKE3 in portable C++, one chunk after another, and the choice of its
// engine. Words are little-endian, read and written byte by byte.
#include "digest/engines/blake3.h"

#include <cstring>

#include "digest/engines/cpu_features.h"
#include "digest/engines/engine_common.h"
#include "digest/engines/lane_helpers.h"

namespace {

// SHA-256's initial values: the key of unkeyed hashing.
const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The flags of a compression: where its block stands in the tree.
constexpr uint32_t kChunkStart = 1u << 0;
constexpr uint32_t kChunkEnd = 1u << 1;
constexpr uint32_t kParent = 1u << 2;
constexpr uint32_t kRoot = 1u << 3;

constexpr unsigned kBlocksPerChunk = 16;

// The order of the message words in each round: each row is the one before
// it permuted by 2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8.
const unsigned char kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

inline uint32_t RotateRight(uint32_t value, int shift) {
  return (value >> shift) | (value << (32 - shift));
}

inline uint32_t UnpackWord(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

ENGINE_INLINE void Mix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t x, uint32_t y) {
  a += b + x;
  d = RotateRight(d ^ a, 16);
  c += d;
  b = RotateRight(b ^ c, 12);
  a += b + y;
  d = RotateRight(d ^ a, 8);
  c += d;
  b = RotateRight(b ^ c, 7);
}

// One round: the four columns, then the four diagonals, of the working words.
ENGINE_INLINE void Round(uint32_t v[16], const uint32_t m[16], const unsigned char s[16]) {
  Mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  Mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  Mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  Mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  Mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  Mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  Mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  Mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// The compression function, keeping the first 8 words of its output: the
// chaining value `cv` becomes that of `m` (16 words) compressed into it.
ENGINE_INLINE void Compress(uint32_t cv[8], const uint32_t m[16], uint64_t counter,
                            uint32_t length, uint32_t flags) {
  uint32_t v[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                    kInitial[0], kInitial[1], kInitial[2], kInitial[3],
                    static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32), length, flags};
  for (const auto& schedule : kSchedule) Round(v, m, schedule);
  for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

ENGINE_INLINE void UnpackBlock(const unsigned char* block, uint32_t m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = UnpackWord(&block[4 * i]);
}

// The chaining value of a parent node, its children's `left` and `right`.
void Parent(const uint32_t left[8], const uint32_t right[8], uint32_t flags, uint32_t out[8]) {
  uint32_t m[16];
  std::memcpy(m, left, 32);
  std::memcpy(m + 8, right, 32);
  std::memcpy(out, kInitial, 32);
  Compress(out, m, 0, 64, kParent | flags);
}

// Adds a finished chunk's chaining value to the tree, with more of the
// message to come: every subtree it completes (one per trailing zero bit of
// the count of chunks so far) is merged into its parent at once.
void PushChunk(Blake3Lane* lane) {
  uint32_t cv[8];
  std::memcpy(cv, lane->chaining, sizeof cv);
  for (uint64_t chunks = lane->chunk + 1; (chunks & 1) == 0; chunks >>= 1)
    Parent(lane->stack[--lane->depth], cv, 0, cv);
  std::memcpy(lane->stack[lane->depth++], cv, sizeof cv);
  ++lane->chunk;
  lane->blocks = 0;
  std::memcpy(lane->chaining, kInitial, sizeof kInitial);
}

// The flags of a chunk's block by its place in the chunk.
uint32_t BlockFlags(unsigned index, bool lastOfChunk) {
  return (index == 0 ? kChunkStart : 0) | (lastOfChunk ? kChunkEnd : 0);
}

const EngineRow<Blake3Engine> kEngines[] = {
    {{"scalar", 1, 1, Blake3CompressBlocksPortable}, 0},
};
constexpr size_t kEngineCount = sizeof kEngines / sizeof kEngines[0];

}  // namespace

void Blake3CompressBlocksPortable(Blake3Lane* lane, const unsigned char* blocks,
                                  size_t blockCount) {
  uint32_t m[16];
  for (size_t i = 0; i < blockCount; ++i) {
    bool lastOfChunk = lane->blocks + 1 == kBlocksPerChunk;
    UnpackBlock(&blocks[64 * i], m);
    Compress(lane->chaining, m, lane->chunk, 64, BlockFlags(lane->blocks, lastOfChunk));
    ++lane->blocks;
    if (lastOfChunk) PushChunk(lane);
  }
  WipeWords(m);
}

void Blake3LaneStart(Blake3LaneState* state, unsigned lane) {
  Blake3Lane& one = state->lanes[lane];
  std::memcpy(one.chaining, kInitial, sizeof kInitial);
  one.chunk = 0;
  one.blocks = 0;
  one.depth = 0;
}

void Blake3LaneCompress(const Blake3Engine& engine, Blake3LaneState* state, unsigned lane,
                        const unsigned char* blocks, size_t blockCount) {
  engine.compressOne(&state->lanes[lane], blocks, blockCount);
}

// The last chunk's last block, then the stack from its top: the root is the
// last node compressed, the only one with the root flag (a lone chunk is
// its own root).
void Blake3LaneFinish(const Blake3LaneState* state, unsigned lane, const unsigned char* tail,
                      unsigned tailLength, uint64_t, unsigned char digest[32]) {
  const Blake3Lane& one = state->lanes[lane];
  unsigned char block[64] = {};
  if (tailLength != 0) std::memcpy(block, tail, tailLength);
  uint32_t m[16], cv[8];
  UnpackBlock(block, m);
  std::memcpy(cv, one.chaining, sizeof cv);
  uint32_t flags = BlockFlags(one.blocks, true);
  Compress(cv, m, one.chunk, tailLength, flags | (one.depth == 0 ? kRoot : 0));
  for (unsigned level = one.depth; level > 0; --level)
    Parent(one.stack[level - 1], cv, level == 1 ? kRoot : 0, cv);
  for (int k = 0; k < 32; ++k) digest[k] = static_cast<unsigned char>(cv[k / 4] >> (8 * (k % 4)));
  WipeWords(m);
  WipeWords(block);
}

size_t Blake3RunnableEngines(const Blake3Engine* engines[], size_t capacity) {
  return RunnableEntries(kEngines, CpuFeatures(), engines, capacity);
}

const Blake3Engine& Blake3SelectEngine(const char* request) {
  const Blake3Engine* engines[kEngineCount];
  return SelectLaneEngineByName(engines, Blake3RunnableEngines(engines, kEngineCount), request);
}
