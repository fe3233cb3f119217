// Throughput of the lane engines beside the single stream (Md5Feed).
//
// all_busy: every lane of an engine hashes its own buffer of 16 KiB or 1 MiB;
// bytes per second count all lanes. busy: only the first n lanes have data,
// the rest are idle; bytes per second count the busy lanes only, so the
// smallest n at which an engine passes the single stream is its minBusyLanes.
//
// Run for comparable figures with
//   md5_lanes_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//                   --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest/engines/md5.h"
#include "digest/engines/md5_lanes.h"

namespace {

// One buffer per lane, each with its own bytes, 64-byte aligned.
struct LaneBuffers {
  std::vector<unsigned char> storage;
  size_t size;
  const unsigned char* Lane(unsigned i) const {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    return storage.data() + (64 - base % 64) % 64 + i * size;
  }
};

const LaneBuffers& GetBuffers(size_t size) {
  static LaneBuffers small, large;
  LaneBuffers& buffers = size == 16384 ? small : large;
  if (buffers.storage.empty()) {
    buffers.size = size;
    buffers.storage.resize(size * kMd5MaxLanes + 64);
    for (size_t i = 0; i < buffers.storage.size(); ++i)
      buffers.storage[i] = static_cast<unsigned char>(i * 7 + 3);
  }
  return buffers;
}

void BenchSingleStream(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  const LaneBuffers& buffers = GetBuffers(size);
  Md5Context context;
  Md5Start(&context);
  for (auto _ : state) {
    Md5Feed(&context, buffers.Lane(0), static_cast<uint32_t>(size));
    benchmark::DoNotOptimize(context.state);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// Compresses `size` bytes on each of the engine's first `busy` lanes per iteration.
void BenchEngine(benchmark::State& state, const Md5LaneEngine* engine, unsigned busy) {
  size_t size = static_cast<size_t>(state.range(0));
  const LaneBuffers& buffers = GetBuffers(size);
  Md5LaneState lanes = {};
  for (unsigned i = 0; i < kMd5MaxLanes; ++i) Md5LaneStart(&lanes, i);
  const unsigned char* blocks[kMd5MaxLanes] = {};
  for (unsigned i = 0; i < busy; ++i) blocks[i] = buffers.Lane(i);
  for (auto _ : state) {
    engine->compress(&lanes, blocks, size / 64);
    benchmark::DoNotOptimize(lanes.words);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(size * busy));
}

}  // namespace

int main(int argc, char** argv) {
  const Md5LaneEngine* engines[8];
  size_t count = Md5RunnableLaneEngines(engines, 8);
  for (int64_t size : {16384, 1 << 20}) {
    benchmark::RegisterBenchmark("single_stream", BenchSingleStream)->ArgName("bytes")->Arg(size);
    for (size_t e = 0; e < count; ++e) {
      const Md5LaneEngine* engine = engines[e];
      std::string name = std::string("all_busy/") + engine->name + "/lanes:" +
                         std::to_string(engine->lanes);
      benchmark::RegisterBenchmark(name.c_str(), BenchEngine, engine, engine->lanes)
          ->ArgName("bytes")
          ->Arg(size);
    }
  }
  for (size_t e = 1; e < count; ++e) {
    const Md5LaneEngine* engine = engines[e];
    for (unsigned busy = 1; busy <= 4 && busy < engine->lanes; ++busy) {
      std::string name =
          std::string("busy/") + engine->name + "/busy_lanes:" + std::to_string(busy);
      benchmark::RegisterBenchmark(name.c_str(), BenchEngine, engine, busy)
          ->ArgName("bytes")
          ->Arg(16384);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
