// SHA-256 message digest (FIPS 180-4) over a byte stream that arrives in
// pieces, shaped like the MD5 engine (md5.h).
//
// The caller owns the context and passes it to every call. Nothing is
// allocated and nothing depends on the host's byte order.
#ifndef HASHTALLY_DIGEST_ENGINES_SHA256_H
#define HASHTALLY_DIGEST_ENGINES_SHA256_H

#include <cstddef>
#include <cstdint>

struct Sha256Context {
  uint32_t state[8];         // chaining values A to H
  uint32_t count[2];         // message length in bits mod 2^64, low word first
  unsigned char buffer[64];  // bytes of the current block not yet compressed
};

// Begins a digest.
void Sha256Start(Sha256Context* context);

// Absorbs `length` bytes; 0 is allowed and changes nothing (input may then be
// null). Whole blocks are compressed where they lie; only a partial block is
// copied into the context.
void Sha256Feed(Sha256Context* context, const unsigned char* input, uint32_t length);

// Compresses `blockCount` consecutive 64-byte blocks at `blocks` into `state`
// in portable C++: the block loop of Sha256Feed without the buffering. The
// lane engines' single-stream compressors (Sha256LaneEngine::compressOne) are
// faster where the CPU has SHA instructions; this one is their reference.
void Sha256CompressBlocksPortable(uint32_t state[8], const unsigned char* blocks,
                                  size_t blockCount);

// Writes the 32-byte digest and wipes the context, which must be started
// again before further use.
void Sha256Finish(unsigned char digest[32], Sha256Context* context);

#endif
