/*
 * Joins the MD5, SHA-1, SHA-2 and BLAKE engines behind one table of DigestAlgorithm rows, so that
 * a caller can hash through function pointers without knowing the digest. Selecting or listing
 * engines goes through a row and yields LaneEngine values, each of which points back to its row
 * and to the digest's own engine record. The row's start, compress and end functions then pick
 * their member of the shared LaneState and, where they need the engine, cast that record back to
 * its real type. An engine must therefore be used only with the row it came from. The lookups by
 * kind, tag or digit count search the same table.
 */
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
    // The own record is kept by address, not copied, so it must outlive every LaneEngine made from
    // it. Its type is lost here; only the functions of the same row know what to cast it back to.
    return {&row, own.name, own.lanes, own.minBusyLanes, &own};
  }
  static LaneEngine Select(const char* request) { return From(select(request)); }
  static size_t Runnable(LaneEngine engines[], size_t capacity) {
    const Own* own[kMostLanes];
    // The smaller of the two limits is passed on, because the records go through a local array of
    // kMostLanes entries before they are converted into the caller's array. A larger capacity
    // therefore never yields more than kMostLanes engines.
    size_t count = runnable(own, capacity < kMostLanes ? capacity : kMostLanes);
    for (size_t i = 0; i < count; ++i) engines[i] = From(*own[i]);
    return count;
  }
};

// ---------------------------------------------------------------------------
// MD5

const Md5LaneEngine& Md5Own(const LaneEngine& engine) {
  // Valid only for an engine that Md5Engines made, as nothing checks the type behind the pointer.
  return *static_cast<const Md5LaneEngine*>(engine.own);
}

void Md5Start(LaneState* state, unsigned lane) { Md5LaneStart(&state->md5, lane); }

void Md5Compress(const LaneEngine& engine, LaneState* state, const unsigned char* const blocks[],
                 size_t blockCount) {
  Md5Own(engine).compress(&state->md5, blocks, blockCount);
}

void Md5CompressOne(const LaneEngine&, LaneState* state, unsigned lane,
                    const unsigned char* blocks, size_t blockCount) {
  // The lane's four chaining words are taken out of the lane state, run through the plain
  // single-stream compressor and put back, so the engine itself is not needed.
  uint32_t chaining[4];
  Md5LaneGet(&state->md5, lane, chaining);
  Md5CompressBlocks(chaining, blocks, blockCount);
  Md5LaneSet(&state->md5, lane, chaining);
}

void Md5End(const LaneState* state, unsigned lane, const unsigned char* tail, unsigned tailLength,
            uint64_t totalLength, unsigned char* digest) {
  // The total length is passed beside the tail because MD5's padding encodes the length of the
  // whole message, not just of the bytes left over.
  Md5LaneFinish(&state->md5, lane, tail, tailLength, totalLength, digest);
}

// Declared ahead of its definition because the two need each other: Md5Engines takes the row as a
// template argument, and the row holds pointers to the functions of Md5Engines. The other rows
// follow the same pattern.
extern const DigestAlgorithm kMd5;
using Md5Engines = EnginesOf<Md5LaneEngine, kMd5, Md5SelectLaneEngine, Md5RunnableLaneEngines>;

// The initializers are positional, so they must keep the order of DigestAlgorithm's fields. 16 is
// the digest's size in bytes (128 bits) and 64 its block size.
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
  // Eight chaining words where MD5 has four. Unlike MD5, the single stream is compressed by the
  // engine's own compressOne.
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

// ---------------------------------------------------------------------------
// The digests whose engines take one message at a time: `State` is their
// member of LaneState, `Own` their engine record.

template <class Own, class State, State LaneState::*member, void (*start)(State*, unsigned),
          void (*compressLane)(const Own&, State*, unsigned, const unsigned char*, size_t)>
struct OneAtATime {
  static void Start(LaneState* state, unsigned lane) { start(&(state->*member), lane); }
  static void CompressOne(const LaneEngine& engine, LaneState* state, unsigned lane,
                          const unsigned char* blocks, size_t blockCount) {
    compressLane(*static_cast<const Own*>(engine.own), &(state->*member), lane, blocks, blockCount);
  }
  static void Compress(const LaneEngine& engine, LaneState* state,
                       const unsigned char* const blocks[], size_t blockCount) {
    // A null entry leaves its lane alone: with four lanes and blocks for lanes 0 and 2 only,
    // CompressOne runs twice. The array needs an entry for each of the engine's lanes, null or
    // not.
    for (unsigned i = 0; i < engine.lanes; ++i)
      if (blocks[i]) CompressOne(engine, state, i, blocks[i], blockCount);
  }
};

// SHA-1: started and continued on one lane as those, its lanes compressed
// side by side by the engine's lanes function.

using Sha1OneLane = OneAtATime<Sha1Engine, Sha1LaneState, &LaneState::sha1, Sha1LaneStart, Sha1LaneCompress>;

void Sha1Compress(const LaneEngine& engine, LaneState* state, const unsigned char* const blocks[],
                  size_t blockCount) {
  // All lanes go to the engine in one call, null entries included, instead of through the loop of
  // OneAtATime::Compress.
  static_cast<const Sha1Engine*>(engine.own)->compress(&state->sha1, blocks, blockCount);
}

void Sha1End(const LaneState* state, unsigned lane, const unsigned char* tail, unsigned tailLength,
             uint64_t totalLength, unsigned char* digest) {
  Sha1LaneFinish(&state->sha1, lane, tail, tailLength, totalLength, digest);
}

extern const DigestAlgorithm kSha1;
using Sha1Engines = EnginesOf<Sha1Engine, kSha1, Sha1SelectEngine, Sha1RunnableEngines>;

const DigestAlgorithm kSha1 = {
    DigestKind::kSha1, "SHA1", nullptr, "sha1",
    "--sha1            SHA-1 digests\n", "SHA-1", "160-bit FIPS 180-4", "SHA-1 sum",
    20, 64, false, Sha1OneLane::Start, Sha1Compress, Sha1OneLane::CompressOne, Sha1End,
    Sha1Engines::Select, Sha1Engines::Runnable};

// SHA-384 and SHA-512: one compression, two starts and two lengths.

template <void (*start)(Sha512LaneState*, unsigned)>
using Sha512Rows = OneAtATime<Sha512Engine, Sha512LaneState, &LaneState::sha512, start, Sha512LaneCompress>;

// SHA-384 and SHA-512 share the state and the compression, so the digest's length, 48 or 64 bytes,
// has to be told to the finishing step.
template <unsigned kSize>
void Sha512End(const LaneState* state, unsigned lane, const unsigned char* tail,
               unsigned tailLength, uint64_t totalLength, unsigned char* digest) {
  Sha512LaneFinish(&state->sha512, lane, tail, tailLength, totalLength, kSize, digest);
}

extern const DigestAlgorithm kSha384;
// Both rows use the same engine records, but each needs its own EnginesOf, so that a selected
// engine points back to the right row.
extern const DigestAlgorithm kSha512;
using Sha384Engines = EnginesOf<Sha512Engine, kSha384, Sha512SelectEngine, Sha512RunnableEngines>;
using Sha512Engines = EnginesOf<Sha512Engine, kSha512, Sha512SelectEngine, Sha512RunnableEngines>;

// Differs from the SHA-512 row in its start function as well as its size: the two digests begin
// from different chaining values, so a SHA-384 digest is not just a shortened SHA-512 one.
const DigestAlgorithm kSha384 = {
    DigestKind::kSha384, "SHA384", "SHA2-384", "sha384",
    "--sha384          SHA-384 digests\n", "SHA-384", "384-bit FIPS 180-4", "SHA-384 sum",
    48, 128, false, Sha512Rows<Sha384LaneStart>::Start, Sha512Rows<Sha384LaneStart>::Compress,
    Sha512Rows<Sha384LaneStart>::CompressOne, Sha512End<48>, Sha384Engines::Select,
    Sha384Engines::Runnable};

const DigestAlgorithm kSha512 = {
    DigestKind::kSha512, "SHA512", "SHA2-512", "sha512",
    "--sha512          SHA-512 digests\n", "SHA-512", "512-bit FIPS 180-4", "SHA-512 sum",
    64, 128, false, Sha512Rows<Sha512LaneStart>::Start, Sha512Rows<Sha512LaneStart>::Compress,
    Sha512Rows<Sha512LaneStart>::CompressOne, Sha512End<64>, Sha512Engines::Select,
    Sha512Engines::Runnable};

// BLAKE2b-512

using Blake2bRows = OneAtATime<Blake2bEngine, Blake2bLaneState, &LaneState::blake2b,
                               Blake2bLaneStart, Blake2bLaneCompress>;

void Blake2bEnd(const LaneState* state, unsigned lane, const unsigned char* tail,
                unsigned tailLength, uint64_t totalLength, unsigned char* digest) {
  Blake2bLaneFinish(&state->blake2b, lane, tail, tailLength, totalLength, digest);
}

extern const DigestAlgorithm kBlake2b;
using Blake2bEngines = EnginesOf<Blake2bEngine, kBlake2b, Blake2bSelectEngine, Blake2bRunnableEngines>;

const DigestAlgorithm kBlake2b = {
    DigestKind::kBlake2b, "BLAKE2b", "BLAKE2B-512", "blake2b",
    "--blake2b         BLAKE2b-512 digests\n", "BLAKE2b", "512-bit RFC 7693", "BLAKE2b sum",
    64, 128, true, Blake2bRows::Start, Blake2bRows::Compress, Blake2bRows::CompressOne, Blake2bEnd,
    Blake2bEngines::Select, Blake2bEngines::Runnable};

// BLAKE3

using Blake3Rows = OneAtATime<Blake3Engine, Blake3LaneState, &LaneState::blake3,
                              Blake3LaneStart, Blake3LaneCompress>;

void Blake3End(const LaneState* state, unsigned lane, const unsigned char* tail,
               unsigned tailLength, uint64_t totalLength, unsigned char* digest) {
  Blake3LaneFinish(&state->blake3, lane, tail, tailLength, totalLength, digest);
}

extern const DigestAlgorithm kBlake3;
using Blake3Engines = EnginesOf<Blake3Engine, kBlake3, Blake3SelectEngine, Blake3RunnableEngines>;

const DigestAlgorithm kBlake3 = {
    DigestKind::kBlake3, "BLAKE3", nullptr, "blake3",
    "--blake3          BLAKE3 digests\n", "BLAKE3", "256-bit BLAKE3", "BLAKE3 sum",
    32, 64, true, Blake3Rows::Start, Blake3Rows::Compress, Blake3Rows::CompressOne, Blake3End,
    Blake3Engines::Select, Blake3Engines::Runnable};

// In the order of DigestKind. Of two digests as long, the first is the one an
// untagged list line means when the run names neither.
const DigestAlgorithm* const kRows[] = {&kMd5, &kSha256, &kSha1, &kSha384, &kSha512, &kBlake2b, &kBlake3};
const DigestTable kTable = {kRows, sizeof kRows / sizeof kRows[0]};

// The length is compared first, so the tag may be a slice of a longer line with no terminator, and
// memcmp stays within both strings. Case matters, and a row without a second tag (null) matches
// nothing by it.
bool IsTag(const char* known, const char* tag, size_t length) {
  return known != nullptr && std::strlen(known) == length && std::memcmp(known, tag, length) == 0;
}

}  // namespace

const DigestTable& Digests() { return kTable; }

const DigestAlgorithm& Sha256Algorithm() { return kSha256; }

const DigestAlgorithm& Md5Algorithm() { return kMd5; }

// The kind is used directly as an index, without a range check, so a new kind needs its row at the
// matching place in kRows.
const DigestAlgorithm& AlgorithmOf(DigestKind kind) { return *kRows[static_cast<size_t>(kind)]; }

// Either name of a row will do: "SHA256" and "SHA2-256" both give the SHA-256 row. An unknown tag
// gives null.
const DigestAlgorithm* DigestWithTag(const char* tag, size_t length) {
  for (const DigestAlgorithm* row : Digests()) {
    if (IsTag(row->name, tag, length) || IsTag(row->otherTag, tag, length)) return row;
  }
  return nullptr;
}

// Each byte is two hex digits, so 64 digits mean a 32-byte digest: SHA-256, unless BLAKE3 is
// preferred. Likewise 128 digits give SHA-512 unless BLAKE2b is preferred. A preferred row of
// another length is ignored, and a count that fits no row gives null.
const DigestAlgorithm* DigestWithDigits(size_t digits, const DigestAlgorithm* preferred) {
  if (preferred != nullptr && 2 * preferred->size == digits) return preferred;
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

// Only the copy's lane counts change; it keeps the row and the own record. The looping Compress of
// OneAtATime then visits lane 0 alone, while the MD5, SHA-256 and SHA-1 ones still call the
// record's compress function, which is not told of the new count.
LaneEngine OneLaneOf(const LaneEngine& engine) {
  LaneEngine one = engine;
  one.lanes = 1;
  one.minBusyLanes = 1;
  return one;
}

// The text needs room for 2 * size + 1 characters, 33 for MD5. The high half of each byte comes
// first, so 0xAF becomes "af"; a size of 0 gives an empty string.
void DigestToText(const unsigned char* digest, unsigned size, char* text) {
  static const char kHexDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < size; ++i) {
    text[2 * i] = kHexDigits[digest[i] >> 4];
    text[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
  text[2 * size] = '\0';
}
