// The lane engines of both digests: messages of fuzzer-chosen lengths and
// alignments, hashed on every engine this machine can run, lanes refilled as
// messages end, give each message the scalar engine's digest, which is the
// portable single stream's; and each SHA-256 engine's own single stream
// (compressOne) leaves the portable one's chaining values after the
// message's whole blocks.
//
// The input's first byte chooses the digest (even: MD5, odd: SHA-256), its
// last bytes the layout (how many messages, where each starts in the pool and
// how long it is, blocks per call); the rest is the pool the messages are cut
// from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "lanes_driver.h"

namespace {

struct Layout {
  std::vector<size_t> starts;
  std::vector<size_t> lengths;
  size_t maxBlocksPerCall;
  std::vector<unsigned char> pool;
};

Layout ReadLayout(FuzzedDataProvider& input, unsigned maxLanes) {
  Layout layout;
  size_t count = input.ConsumeIntegralInRange<size_t>(0, 2 * maxLanes + 3);
  layout.maxBlocksPerCall = input.ConsumeIntegralInRange<size_t>(1, 4);
  for (size_t i = 0; i < count; ++i) {
    layout.starts.push_back(input.ConsumeIntegral<uint16_t>());
    layout.lengths.push_back(input.ConsumeIntegralInRange<size_t>(0, 700));
  }
  layout.pool = input.ConsumeRemainingBytes<unsigned char>();
  return layout;
}

void Fail(const char* engine, size_t message, size_t length, const char* what) {
  std::fprintf(stderr, "%s: message %zu of %zu bytes differs from %s\n", engine, message, length,
               what);
  std::abort();
}

// SHA-256 engines carry a single-stream compressor of their own.
void CheckOwnSingleStream(const Md5LaneEngine&, const std::vector<LaneMessage>&) {}

void CheckOwnSingleStream(const Sha256LaneEngine& engine,
                          const std::vector<LaneMessage>& messages) {
  for (size_t m = 0; m < messages.size(); ++m) {
    Sha256Context portable, own;
    Sha256Start(&portable);
    Sha256Start(&own);
    Sha256CompressBlocksPortable(portable.state, messages[m].data, messages[m].length / 64);
    engine.compressOne(own.state, messages[m].data, messages[m].length / 64);
    if (std::memcmp(portable.state, own.state, sizeof own.state) != 0)
      Fail(engine.name, m, messages[m].length, "the portable compressor");
  }
}

template <class Engine>
void CheckEngines(const uint8_t* data, size_t size) {
  using Traits = LaneTraits<Engine>;
  using Digest = typename Traits::Digest;
  FuzzedDataProvider input(data, size);
  Layout layout = ReadLayout(input, Traits::kMaxLanes);
  // Each message is a slice of the pool, clipped to it, at any alignment.
  std::vector<LaneMessage> messages;
  for (size_t i = 0; i < layout.starts.size(); ++i) {
    size_t start = layout.pool.empty() ? 0 : layout.starts[i] % layout.pool.size();
    size_t length = std::min(layout.lengths[i], layout.pool.size() - start);
    messages.push_back({layout.pool.data() + start, length});
  }

  std::vector<const Engine*> engines = RunnableLaneEngines<Engine>();
  std::vector<Digest> scalar = HashOnLanes(*engines[0], messages, layout.maxBlocksPerCall);
  for (size_t m = 0; m < messages.size(); ++m)
    if (scalar[m] != StreamDigest<typename Traits::Stream>(messages[m].data, messages[m].length))
      Fail(engines[0]->name, m, messages[m].length, "the single stream");
  for (size_t e = 1; e < engines.size(); ++e) {
    std::vector<Digest> lanes = HashOnLanes(*engines[e], messages, layout.maxBlocksPerCall);
    for (size_t m = 0; m < messages.size(); ++m)
      if (lanes[m] != scalar[m]) Fail(engines[e]->name, m, messages[m].length, "the scalar engine");
    CheckOwnSingleStream(*engines[e], messages);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    CheckEngines<Md5LaneEngine>(data + 1, size - 1);
  else
    CheckEngines<Sha256LaneEngine>(data + 1, size - 1);
  return 0;
}
