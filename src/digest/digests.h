// The digests a run can choose, one row each in one table: a digest's names,
// the texts that speak of it, its sizes and its engines. The lane hasher, the
// files in flight, the one-stream hasher and the front end are written once
// against the row. Each digest keeps chaining words per message, compresses
// blocks and pads its last block itself; its lane engines (chosen at run
// time) compress several messages side by side.
#ifndef HASHTALLY_DIGEST_DIGESTS_H
#define HASHTALLY_DIGEST_DIGESTS_H

#include <cstddef>
#include <cstdint>

#include "digest/engines/blake2b.h"
#include "digest/engines/blake3.h"
#include "digest/engines/md5_lanes.h"
#include "digest/engines/sha1.h"
#include "digest/engines/sha256_lanes.h"
#include "digest/engines/sha512.h"

// A digest's place in the table: what a list entry keeps of its digest.
enum class DigestKind : unsigned char { kMd5, kSha256, kSha1, kSha384, kSha512, kBlake2b, kBlake3 };

constexpr unsigned kMostLanes = kMd5MaxLanes > kSha256MaxLanes ? kMd5MaxLanes : kSha256MaxLanes;
constexpr unsigned kLongestDigest = 64;  // bytes, of any digest
constexpr size_t kLongestBlock = 128;    // bytes compressed at a time, of any digest

// The chaining words of every lane, in the layout of the digest's engines.
union LaneState {
  Md5LaneState md5;
  Sha256LaneState sha256;
  Sha1LaneState sha1;
  Sha512LaneState sha512;  // SHA-512 and SHA-384
  Blake2bLaneState blake2b;
  Blake3LaneState blake3;
};

struct LaneEngine;

struct DigestAlgorithm {
  DigestKind kind;
  const char* name;        // its tag on a tagged list line: "MD5", "SHA256"
  const char* otherTag;    // OpenSSL 3's tag where it differs ("SHA2-256"), or null
  const char* option;      // the long option that chooses it, without "--"
  const char* usageLine;   // that option's line in the usage text
  const char* title;       // its name in the banner: "SHA-256"
  const char* standard;    // its size and where it is defined, in the banner
  const char* column;      // the title of the listing's digest column
  unsigned size;           // bytes of the digest
  unsigned blockSize;      // bytes compressed at a time, at most kLongestBlock
  // Whether the last block of a message is compressed otherwise than those
  // before it (BLAKE2, BLAKE3): its data is then held back until more
  // follows or the message ends, and `finish` gets a whole block.
  bool holdsLastBlock;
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
  // than a block; with holdsLastBlock 1 to a block, but for the empty
  // message) and `totalLength` is its whole length. Writes `size` bytes.
  void (*finish)(const LaneState* state, unsigned lane, const unsigned char* tail,
                 unsigned tailLength, uint64_t totalLength, unsigned char* digest);
  // The engine for HASHTALLY_SIMD's `request` (null, or a name the CPU
  // cannot run: the best it can), and every engine the CPU can run, slowest
  // first, as many as `capacity`.
  LaneEngine (*select)(const char* request);
  size_t (*runnable)(LaneEngine engines[], size_t capacity);
};

// Every digest, the default first.
struct DigestTable {
  const DigestAlgorithm* const* rows;
  size_t count;
  const DigestAlgorithm* const* begin() const { return rows; }
  const DigestAlgorithm* const* end() const { return rows + count; }
};
const DigestTable& Digests();

// The digest a tagged line names by `tag` (`length` bytes), or null.
const DigestAlgorithm* DigestWithTag(const char* tag, size_t length);
// The digest whose hexadecimal text has `digits` digits, or null. Where two
// have as many (SHA-256 and BLAKE3, SHA-512 and BLAKE2b), `preferred` if it
// is one of them, else the first in the table.
const DigestAlgorithm* DigestWithDigits(size_t digits, const DigestAlgorithm* preferred = nullptr);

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
