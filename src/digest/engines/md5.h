// MD5 message digest (RFC 1321) over a byte stream that arrives in pieces.
//
// The caller owns the context and passes it to every call. Nothing is
// allocated and nothing depends on the host's byte order.
#ifndef HASHTALLY_DIGEST_ENGINES_MD5_H
#define HASHTALLY_DIGEST_ENGINES_MD5_H

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t state[4];         // chaining values A, B, C, D
  uint32_t count[2];         // message length in bits mod 2^64, low word first
  unsigned char buffer[64];  // bytes of the current block not yet compressed
};

// 0x80 followed by 63 zero bytes: the padding that ends every message.
extern const unsigned char Md5Padding[64];

// Begins a digest.
void Md5Start(Md5Context* context);

// Absorbs `length` bytes; 0 is allowed and changes nothing (input may then be
// null). Whole blocks are compressed where they lie; only a partial block is
// copied into the context.
void Md5Feed(Md5Context* context, const unsigned char* input, uint32_t length);

// Compresses `blockCount` consecutive 64-byte blocks at `blocks` into `state`:
// the block loop of Md5Feed without the buffering.
void Md5CompressBlocks(uint32_t state[4], const unsigned char* blocks, size_t blockCount);

// Writes the 16-byte digest and wipes the context, which must be started
// again before further use.
void Md5Finish(unsigned char digest[16], Md5Context* context);

#endif
