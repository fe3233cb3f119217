// The digests a run can choose (MD5, SHA-256) behind one interface, so that
// the lane hasher, the files in flight and the one-stream hasher are written
// once. Each digest keeps chaining words per message, compresses 64-byte
// blocks and pads its last block itself; its lane engines (chosen at run
// time) compress several messages side by side.
#ifndef HASHTALLY_DIGEST_DIGESTS_H
#define HASHTALLY_DIGEST_DIGESTS_H

#include <cstddef>
#include <cstdint>

#include "digest/engines/md5_lanes.h"
#include "digest/engines/sha256_lanes.h"

enum class DigestKind { kMd5, kSha256 };

constexpr unsigned kMostLanes = kMd5MaxLanes > kSha256MaxLanes ? kMd5MaxLanes : kSha256MaxLanes;
constexpr unsigned kLongestDigest = 32;  // bytes
constexpr size_t kDigestBlock = 64;      // bytes compressed at a time

// The chaining words of every lane, in the layout of the digest's engines.
union LaneState {
  Md5LaneState md5;
  Sha256LaneState sha256;
};

struct LaneEngine;

struct DigestAlgorithm {
  DigestKind kind;
  const char* name;     // as a tagged list line names it: "MD5", "SHA256"
  unsigned size;        // bytes of the digest
  // Sets lane `lane` to the initial chaining values.
  void (*start)(LaneState* state, unsigned lane);
  // Every lane below engine.lanes whose blocks[i] is not null advances by
  // `blockCount` blocks; idle lanes are left as they are.
  void (*compress)(const LaneEngine& engine, LaneState* state, const unsigned char* const blocks[],
                   size_t blockCount);
  // Lane `lane` alone advances by `blockCount` blocks at `blocks`.
  void (*compressOne)(const LaneEngine& engine, LaneState* state, unsigned lane,
                      const unsigned char* blocks, size_t blockCount);
  // Ends lane `lane`'s message: `tail` holds its last `tailLength` bytes (less
  // than a block) and `totalLength` is its whole length. Writes `size` bytes.
  void (*finish)(const LaneState* state, unsigned lane, const unsigned char* tail,
                 unsigned tailLength, uint64_t totalLength, unsigned char* digest);
};

// One engine of one digest, as chosen for the run. A small value: copies
// stay valid for the whole run.
struct LaneEngine {
  const DigestAlgorithm* algorithm;
  const char* name;       // the engine's name for HASHTALLY_SIMD
  unsigned lanes;         // messages side by side, 1..kMostLanes
  unsigned minBusyLanes;  // fewest busy lanes at which the lanes beat one by one
  const void* own;        // the digest's own engine record
};

const DigestAlgorithm& Md5Algorithm();
const DigestAlgorithm& Sha256Algorithm();
const DigestAlgorithm& AlgorithmOf(DigestKind kind);

// The engine for `kind`. `request` is null or the value of HASHTALLY_SIMD;
// a name the CPU cannot run, or one unknown, falls back to the best engine.
LaneEngine SelectLaneEngine(DigestKind kind, const char* request);
// Every engine of `kind` this machine can run, slowest first; returns the
// count written (at most `capacity`).
size_t RunnableLaneEngines(DigestKind kind, LaneEngine engines[], size_t capacity);
// The same engine with one lane: its fastest way through a single message.
LaneEngine OneLaneOf(const LaneEngine& engine);

// Writes the lowercase hexadecimal digits of `size` bytes and a NUL.
void DigestToText(const unsigned char* digest, unsigned size, char* text);

#endif
