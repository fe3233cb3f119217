// The single-stream engines of each digest behind one shape, so that one
// test or fuzz target serves them all: Context, kDigestSize, Start, Feed,
// Finish, and CompressBlocks, the portable block loop the faster compressors
// are checked against.
#ifndef HASHTALLY_TESTS_STREAM_TRAITS_H
#define HASHTALLY_TESTS_STREAM_TRAITS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "digest/engines/md5.h"
#include "digest/engines/sha256.h"

struct Md5Stream {
  using Context = Md5Context;
  static constexpr size_t kDigestSize = 16;
  static constexpr unsigned kWords = 4;  // chaining values
  static constexpr auto Start = Md5Start;
  static constexpr auto Feed = Md5Feed;
  static constexpr auto Finish = Md5Finish;
  static constexpr auto CompressBlocks = Md5CompressBlocks;
};

struct Sha256Stream {
  using Context = Sha256Context;
  static constexpr size_t kDigestSize = 32;
  static constexpr unsigned kWords = 8;
  static constexpr auto Start = Sha256Start;
  static constexpr auto Feed = Sha256Feed;
  static constexpr auto Finish = Sha256Finish;
  static constexpr auto CompressBlocks = Sha256CompressBlocksPortable;
};

template <class Stream>
using StreamDigestBytes = std::array<unsigned char, Stream::kDigestSize>;

// The digest of `length` bytes (null when 0) fed in one piece.
template <class Stream>
StreamDigestBytes<Stream> StreamDigest(const unsigned char* data, size_t length) {
  typename Stream::Context context;
  Stream::Start(&context);
  Stream::Feed(&context, data, static_cast<uint32_t>(length));
  StreamDigestBytes<Stream> digest;
  Stream::Finish(digest.data(), &context);
  return digest;
}

#endif
