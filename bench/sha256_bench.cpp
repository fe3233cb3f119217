// Throughput of the SHA-256 engines on one core: the portable single stream
// (Sha256Feed), each runnable lane engine with all its lanes busy and with a
// few, each engine's single-stream compressor, and OpenSSL's SHA-256 (EVP,
// its assembly) where it is found.
//
// all_busy: every lane of an engine hashes its own 16 KiB buffer per round;
// bytes per second count all lanes. busy: only the first n lanes have data,
// the rest are idle; bytes per second count the busy lanes only, so the
// smallest n at which an engine passes its one_stream figure is its
// minBusyLanes.
//
// Run for comparable figures with
//   sha256_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//                --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest/engines/sha256.h"
#include "digest/engines/sha256_lanes.h"

#if HASHTALLY_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

constexpr size_t kLaneBytes = 16384;

// One 16 KiB buffer per lane, each with its own bytes, 64-byte aligned.
const unsigned char* LaneBuffer(unsigned lane) {
  static std::vector<unsigned char> storage;
  if (storage.empty()) {
    storage.resize(kLaneBytes * kSha256MaxLanes + 64);
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<unsigned char>(i * 7 + 3);
  }
  uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
  return storage.data() + (64 - base % 64) % 64 + lane * kLaneBytes;
}

void SetBytes(benchmark::State& state, size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytesPerIteration));
}

void BenchPortable(benchmark::State& state) {
  Sha256Context context;
  Sha256Start(&context);
  for (auto _ : state) {
    Sha256Feed(&context, LaneBuffer(0), static_cast<uint32_t>(kLaneBytes));
    benchmark::DoNotOptimize(context.state);
  }
  SetBytes(state, kLaneBytes);
}

void BenchOneStream(benchmark::State& state, const Sha256LaneEngine* engine) {
  uint32_t chaining[8] = {};
  for (auto _ : state) {
    engine->compressOne(chaining, LaneBuffer(0), kLaneBytes / 64);
    benchmark::DoNotOptimize(chaining);
  }
  SetBytes(state, kLaneBytes);
}

// Compresses 16 KiB on each of the engine's first `busy` lanes per iteration.
void BenchLanes(benchmark::State& state, const Sha256LaneEngine* engine, unsigned busy) {
  Sha256LaneState lanes = {};
  for (unsigned i = 0; i < kSha256MaxLanes; ++i) Sha256LaneStart(&lanes, i);
  const unsigned char* blocks[kSha256MaxLanes] = {};
  for (unsigned i = 0; i < busy; ++i) blocks[i] = LaneBuffer(i);
  for (auto _ : state) {
    engine->compress(&lanes, blocks, kLaneBytes / 64);
    benchmark::DoNotOptimize(lanes.words);
  }
  SetBytes(state, kLaneBytes * busy);
}

#if HASHTALLY_HAVE_OPENSSL
void BenchOpenssl(benchmark::State& state) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context || !EVP_DigestInit_ex(context, EVP_sha256(), nullptr)) {
    state.SkipWithError("OpenSSL SHA-256 unavailable");
    EVP_MD_CTX_free(context);
    return;
  }
  for (auto _ : state) {
    EVP_DigestUpdate(context, LaneBuffer(0), kLaneBytes);
    benchmark::ClobberMemory();
  }
  EVP_MD_CTX_free(context);
  SetBytes(state, kLaneBytes);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("single_stream/portable", BenchPortable);
#if HASHTALLY_HAVE_OPENSSL
  benchmark::RegisterBenchmark("single_stream/openssl", BenchOpenssl);
#endif
  const Sha256LaneEngine* engines[8];
  size_t count = Sha256RunnableLaneEngines(engines, 8);
  for (size_t e = 0; e < count; ++e) {
    const Sha256LaneEngine* engine = engines[e];
    std::string name = engine->name;
    benchmark::RegisterBenchmark(("one_stream/" + name).c_str(), BenchOneStream, engine);
    benchmark::RegisterBenchmark(
        ("all_busy/" + name + "/lanes:" + std::to_string(engine->lanes)).c_str(), BenchLanes,
        engine, engine->lanes);
  }
  for (size_t e = 1; e < count; ++e) {
    const Sha256LaneEngine* engine = engines[e];
    for (unsigned busy = 1; busy < engine->lanes; ++busy)
      benchmark::RegisterBenchmark(
          ("busy/" + std::string(engine->name) + "/busy_lanes:" + std::to_string(busy)).c_str(),
          BenchLanes, engine, busy);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
