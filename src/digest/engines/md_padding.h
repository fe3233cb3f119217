// The padding that ends a message of SHA-1, SHA-256 and SHA-512: 0x80, zeros,
// then the length in bits, most significant byte first, in the last
// `lengthBytes` bytes of a block.
#ifndef HASHTALLY_DIGEST_ENGINES_MD_PADDING_H
#define HASHTALLY_DIGEST_ENGINES_MD_PADDING_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Writes the last one or two blocks of a message into `blocks` (room for two
// of `blockSize` bytes): its `tailLength` (< blockSize) last bytes `tail`,
// then the padding for `totalLength` bytes in all. Returns the block count.
inline size_t PadLastBlocks(const unsigned char* tail, unsigned tailLength, uint64_t totalLength,
                            unsigned blockSize, unsigned lengthBytes, unsigned char* blocks) {
  size_t count = tailLength + 1 + lengthBytes <= blockSize ? 1 : 2;
  size_t end = count * blockSize;
  std::memset(blocks, 0, end);
  if (tailLength != 0) std::memcpy(blocks, tail, tailLength);
  blocks[tailLength] = 0x80;
  // The length in bits has 67 bits at most: those past 64 go only into
  // SHA-512's 128-bit field; SHA-1 and SHA-256 keep it mod 2^64.
  uint64_t bits = totalLength << 3;
  for (unsigned i = 0; i < 8; ++i) blocks[end - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  if (lengthBytes > 8) blocks[end - 9] = static_cast<unsigned char>(totalLength >> 61);
  return count;
}

#endif
