// The SHA-256 lane engines: messages of fuzzer-chosen lengths and alignments,
// hashed on every engine this machine can run, lanes refilled as messages
// end, give each message the scalar engine's digest, which is the portable
// single stream's; and each engine's own single stream (compressOne) leaves
// the portable one's chaining values after the message's whole blocks.
//
// The input's last bytes choose the layout (how many messages, where each
// starts in the pool and how long it is, blocks per call); the rest is the
// pool the messages are cut from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "digest/engines/sha256.h"
#include "digest/engines/sha256_lanes.h"
#include "sha256_lanes_driver.h"

namespace {

struct Layout {
  std::vector<size_t> starts;
  std::vector<size_t> lengths;
  size_t maxBlocksPerCall;
  std::vector<unsigned char> pool;
};

Layout ReadLayout(FuzzedDataProvider& input) {
  Layout layout;
  size_t count = input.ConsumeIntegralInRange<size_t>(0, 2 * kSha256MaxLanes + 3);
  layout.maxBlocksPerCall = input.ConsumeIntegralInRange<size_t>(1, 4);
  for (size_t i = 0; i < count; ++i) {
    layout.starts.push_back(input.ConsumeIntegral<uint16_t>());
    layout.lengths.push_back(input.ConsumeIntegralInRange<size_t>(0, 700));
  }
  layout.pool = input.ConsumeRemainingBytes<unsigned char>();
  return layout;
}

Sha256LaneDigest SingleStream(const LaneMessage& message) {
  Sha256Context context;
  Sha256Start(&context);
  Sha256Feed(&context, message.data, static_cast<uint32_t>(message.length));
  Sha256LaneDigest digest;
  Sha256Finish(digest.data(), &context);
  return digest;
}

void Fail(const char* engine, size_t message, size_t length, const char* what) {
  std::fprintf(stderr, "%s: message %zu of %zu bytes differs from %s\n", engine, message, length,
               what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Layout layout = ReadLayout(input);
  // Each message is a slice of the pool, clipped to it, at any alignment.
  std::vector<LaneMessage> messages;
  for (size_t i = 0; i < layout.starts.size(); ++i) {
    size_t start = layout.pool.empty() ? 0 : layout.starts[i] % layout.pool.size();
    size_t length = std::min(layout.lengths[i], layout.pool.size() - start);
    messages.push_back({layout.pool.data() + start, length});
  }

  const Sha256LaneEngine* engines[8];
  size_t count = Sha256RunnableLaneEngines(engines, 8);
  std::vector<Sha256LaneDigest> scalar = HashOnLanes(*engines[0], messages, layout.maxBlocksPerCall);
  for (size_t m = 0; m < messages.size(); ++m)
    if (scalar[m] != SingleStream(messages[m]))
      Fail(engines[0]->name, m, messages[m].length, "the single stream");
  for (size_t e = 1; e < count; ++e) {
    std::vector<Sha256LaneDigest> lanes = HashOnLanes(*engines[e], messages, layout.maxBlocksPerCall);
    for (size_t m = 0; m < messages.size(); ++m)
      if (lanes[m] != scalar[m]) Fail(engines[e]->name, m, messages[m].length, "the scalar engine");
    for (size_t m = 0; m < messages.size(); ++m) {
      Sha256Context portable, own;
      Sha256Start(&portable);
      Sha256Start(&own);
      Sha256CompressBlocksPortable(portable.state, messages[m].data, messages[m].length / 64);
      engines[e]->compressOne(own.state, messages[m].data, messages[m].length / 64);
      if (std::memcmp(portable.state, own.state, sizeof own.state) != 0)
        Fail(engines[e]->name, m, messages[m].length, "the portable compressor");
    }
  }
  return 0;
}
