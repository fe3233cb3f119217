// The lane engines: messages of fuzzer-chosen lengths and alignments, hashed
// on every engine this machine can run, lanes refilled as messages end, give
// each message the scalar engine's digest, which is the single stream's.
//
// The input's last bytes choose the layout (how many messages, where each
// starts in the pool and how long it is, blocks per call); the rest is the
// pool the messages are cut from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "digest/engines/md5.h"
#include "digest/engines/md5_lanes.h"
#include "md5_lanes_driver.h"

namespace {

struct Layout {
  std::vector<size_t> starts;
  std::vector<size_t> lengths;
  size_t maxBlocksPerCall;
  std::vector<unsigned char> pool;
};

Layout ReadLayout(FuzzedDataProvider& input) {
  Layout layout;
  size_t count = input.ConsumeIntegralInRange<size_t>(0, 2 * kMd5MaxLanes + 3);
  layout.maxBlocksPerCall = input.ConsumeIntegralInRange<size_t>(1, 4);
  for (size_t i = 0; i < count; ++i) {
    layout.starts.push_back(input.ConsumeIntegral<uint16_t>());
    layout.lengths.push_back(input.ConsumeIntegralInRange<size_t>(0, 700));
  }
  layout.pool = input.ConsumeRemainingBytes<unsigned char>();
  return layout;
}

LaneDigest SingleStream(const LaneMessage& message) {
  Md5Context context;
  Md5Start(&context);
  Md5Feed(&context, message.data, static_cast<uint32_t>(message.length));
  LaneDigest digest;
  Md5Finish(digest.data(), &context);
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

  const Md5LaneEngine* engines[8];
  size_t count = Md5RunnableLaneEngines(engines, 8);
  std::vector<LaneDigest> scalar = HashOnLanes(*engines[0], messages, layout.maxBlocksPerCall);
  for (size_t m = 0; m < messages.size(); ++m)
    if (scalar[m] != SingleStream(messages[m]))
      Fail(engines[0]->name, m, messages[m].length, "the single stream");
  for (size_t e = 1; e < count; ++e) {
    std::vector<LaneDigest> lanes = HashOnLanes(*engines[e], messages, layout.maxBlocksPerCall);
    for (size_t m = 0; m < messages.size(); ++m)
      if (lanes[m] != scalar[m]) Fail(engines[e]->name, m, messages[m].length, "the scalar engine");
  }
  return 0;
}
