#include "digest/digests.h"

#include "digest/engines/md5.h"
#include "digest/engines/sha256_lanes.h"

namespace {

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

const DigestAlgorithm kMd5 = {DigestKind::kMd5, "MD5", 16, Md5Start,
                              Md5Compress,      Md5CompressOne, Md5End};

LaneEngine FromMd5(const Md5LaneEngine& own) {
  return {&kMd5, own.name, own.lanes, own.minBusyLanes, &own};
}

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

const DigestAlgorithm kSha256 = {DigestKind::kSha256, "SHA256",          32,       Sha256Start,
                                 Sha256Compress,      Sha256CompressOne, Sha256End};

LaneEngine FromSha256(const Sha256LaneEngine& own) {
  return {&kSha256, own.name, own.lanes, own.minBusyLanes, &own};
}

LaneEngine SelectSha256(const char* request) { return FromSha256(Sha256SelectLaneEngine(request)); }

size_t RunnableSha256(LaneEngine engines[], size_t capacity) {
  const Sha256LaneEngine* own[kMostLanes];
  size_t count = Sha256RunnableLaneEngines(own, capacity < kMostLanes ? capacity : kMostLanes);
  for (size_t i = 0; i < count; ++i) engines[i] = FromSha256(*own[i]);
  return count;
}

}  // namespace

const DigestAlgorithm& Sha256Algorithm() { return kSha256; }

const DigestAlgorithm& Md5Algorithm() { return kMd5; }

const DigestAlgorithm& AlgorithmOf(DigestKind kind) {
  return kind == DigestKind::kSha256 ? Sha256Algorithm() : Md5Algorithm();
}

LaneEngine SelectLaneEngine(DigestKind kind, const char* request) {
  if (kind == DigestKind::kSha256) return SelectSha256(request);
  return FromMd5(Md5SelectLaneEngine(request));
}

size_t RunnableLaneEngines(DigestKind kind, LaneEngine engines[], size_t capacity) {
  if (kind == DigestKind::kSha256) return RunnableSha256(engines, capacity);
  const Md5LaneEngine* own[kMostLanes];
  size_t count = Md5RunnableLaneEngines(own, capacity < kMostLanes ? capacity : kMostLanes);
  for (size_t i = 0; i < count; ++i) engines[i] = FromMd5(*own[i]);
  return count;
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
