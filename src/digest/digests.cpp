#include "digest/digests.h"

#include <cstring>

#include "digest/engines/md5.h"
#include "digest/engines/sha256_lanes.h"

namespace {

// A digest's own engine records, `Own`, as the table's engines of its row
// `row`: the one `select` chooses, and those `runnable` lists.
template <typename Own, const DigestAlgorithm& row, const Own& (*select)(const char*),
          size_t (*runnable)(const Own* [], size_t)>
struct EnginesOf {
  static LaneEngine From(const Own& own) {
    return {&row, own.name, own.lanes, own.minBusyLanes, &own};
  }
  static LaneEngine Select(const char* request) { return From(select(request)); }
  static size_t Runnable(LaneEngine engines[], size_t capacity) {
    const Own* own[kMostLanes];
    size_t count = runnable(own, capacity < kMostLanes ? capacity : kMostLanes);
    for (size_t i = 0; i < count; ++i) engines[i] = From(*own[i]);
    return count;
  }
};

// ---------------------------------------------------------------------------
// MD5

const Md5LaneEngine& Md5Own(const LaneEngine& engine) {
  return *static_cast<const Md5LaneEngine*>(engine.own);
}

void Md5Start(LaneState* state, unsigned lane) { Md5LaneStart(&state->md5, lane); }

void Md5Compress(const LaneEngine& engine, LaneState* state, const unsigned char* const blocks[],
                 size_t blockCount) {
  Md5Own(engine).compress(&state->md5, blocks, blockCount);
}

void Md5CompressOne(const LaneEngine&, LaneState* state, unsigned lane,
                    const unsigned char* blocks, size_t blockCount) {
  uint32_t chaining[4];
  Md5LaneGet(&state->md5, lane, chaining);
  Md5CompressBlocks(chaining, blocks, blockCount);
  Md5LaneSet(&state->md5, lane, chaining);
}

void Md5End(const LaneState* state, unsigned lane, const unsigned char* tail, unsigned tailLength,
            uint64_t totalLength, unsigned char* digest) {
  Md5LaneFinish(&state->md5, lane, tail, tailLength, totalLength, digest);
}

extern const DigestAlgorithm kMd5;
using Md5Engines = EnginesOf<Md5LaneEngine, kMd5, Md5SelectLaneEngine, Md5RunnableLaneEngines>;

const DigestAlgorithm kMd5 = {
    DigestKind::kMd5, "MD5", nullptr, "md5",
    "--md5             MD5 digests (the default)\n", "MD5", "128-bit RFC 1321", "MD5 sum",
    16, 64, false, Md5Start, Md5Compress, Md5CompressOne, Md5End, Md5Engines::Select, Md5Engines::Runnable};

// ---------------------------------------------------------------------------
// SHA-256

const Sha256LaneEngine& Sha256Own(const LaneEngine& engine) {
  return *static_cast<const Sha256LaneEngine*>(engine.own);
}

void Sha256Start(LaneState* state, unsigned lane) { Sha256LaneStart(&state->sha256, lane); }

void Sha256Compress(const LaneEngine& engine, LaneState* state, const unsigned char* const blocks[],
                    size_t blockCount) {
  Sha256Own(engine).compress(&state->sha256, blocks, blockCount);
}

void Sha256CompressOne(const LaneEngine& engine, LaneState* state, unsigned lane,
                       const unsigned char* blocks, size_t blockCount) {
  uint32_t chaining[8];
  Sha256LaneGet(&state->sha256, lane, chaining);
  Sha256Own(engine).compressOne(chaining, blocks, blockCount);
  Sha256LaneSet(&state->sha256, lane, chaining);
}

void Sha256End(const LaneState* state, unsigned lane, const unsigned char* tail,
               unsigned tailLength, uint64_t totalLength, unsigned char* digest) {
  Sha256LaneFinish(&state->sha256, lane, tail, tailLength, totalLength, digest);
}

extern const DigestAlgorithm kSha256;
using Sha256Engines =
    EnginesOf<Sha256LaneEngine, kSha256, Sha256SelectLaneEngine, Sha256RunnableLaneEngines>;

const DigestAlgorithm kSha256 = {
    DigestKind::kSha256, "SHA256", "SHA2-256", "sha256",
    "--sha256          SHA-256 digests\n", "SHA-256", "256-bit FIPS 180-4", "SHA-256 sum",
    32, 64, false, Sha256Start, Sha256Compress, Sha256CompressOne, Sha256End, Sha256Engines::Select,
    Sha256Engines::Runnable};

// In the order of DigestKind.
const DigestAlgorithm* const kRows[] = {&kMd5, &kSha256};
const DigestTable kTable = {kRows, sizeof kRows / sizeof kRows[0]};

bool IsTag(const char* known, const char* tag, size_t length) {
  return known != nullptr && std::strlen(known) == length && std::memcmp(known, tag, length) == 0;
}

}  // namespace

const DigestTable& Digests() { return kTable; }

const DigestAlgorithm& Sha256Algorithm() { return kSha256; }

const DigestAlgorithm& Md5Algorithm() { return kMd5; }

const DigestAlgorithm& AlgorithmOf(DigestKind kind) { return *kRows[static_cast<size_t>(kind)]; }

const DigestAlgorithm* DigestWithTag(const char* tag, size_t length) {
  for (const DigestAlgorithm* row : Digests()) {
    if (IsTag(row->name, tag, length) || IsTag(row->otherTag, tag, length)) return row;
  }
  return nullptr;
}

const DigestAlgorithm* DigestWithDigits(size_t digits) {
  for (const DigestAlgorithm* row : Digests()) {
    if (2 * row->size == digits) return row;
  }
  return nullptr;
}

LaneEngine SelectLaneEngine(DigestKind kind, const char* request) {
  return AlgorithmOf(kind).select(request);
}

size_t RunnableLaneEngines(DigestKind kind, LaneEngine engines[], size_t capacity) {
  return AlgorithmOf(kind).runnable(engines, capacity);
}

LaneEngine OneLaneOf(const LaneEngine& engine) {
  LaneEngine one = engine;
  one.lanes = 1;
  one.minBusyLanes = 1;
  return one;
}

void DigestToText(const unsigned char* digest, unsigned size, char* text) {
  static const char kHexDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < size; ++i) {
    text[2 * i] = kHexDigits[digest[i] >> 4];
    text[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
  text[2 * size] = '\0';
}
