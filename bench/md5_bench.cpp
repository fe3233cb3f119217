// Throughput of Md5Feed beside OpenSSL's MD5 (EVP, its assembly) on the same
// buffers. Each case feeds one running context again and again, as the file
// hasher does with its 16 KiB reads. The second argument is the offset of
// the data from a 64-byte boundary, 0 or 1, to show unaligned input.
//
// Run for comparable figures with
//   md5_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//             --benchmark_enable_random_interleaving=true
// The interleaving spreads the repetitions of both implementations over the
// same stretch of time, so that a shared machine's load drifts affect both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "digest/engines/md5.h"

#if HASHTALLY_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Data of a case: byte i is (7 i + 3) mod 256, starting `offset` bytes past a
// 64-byte boundary. The vector is kept for the whole run; its extra room
// leaves space for the alignment and the offset.
struct Buffer {
  std::vector<unsigned char> storage;
  const unsigned char* data;
};

const Buffer& GetBuffer(size_t size, size_t offset) {
  static Buffer buffers[2][4];
  int row = offset ? 1 : 0;
  int column = size == 64 ? 0 : size == 1024 ? 1 : size == 16384 ? 2 : 3;
  Buffer& buffer = buffers[row][column];
  if (buffer.storage.empty()) {
    buffer.storage.resize(size + 128);
    uintptr_t base = reinterpret_cast<uintptr_t>(buffer.storage.data());
    size_t start = (64 - base % 64) % 64 + offset;
    unsigned char* data = buffer.storage.data() + start;
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    buffer.data = data;
  }
  return buffer;
}

// Digests of those bytes, from
//   python3 -c "import sys; sys.stdout.buffer.write(bytes((i*7+3)%256 for i in range(N)))" | md5sum
const char* ExpectedDigest(size_t size) {
  switch (size) {
    case 64: return "7160b8fb5e9e4023d549c3971fbaeead";
    case 1024: return "a66351d9c8f941b70a02eaf9c41e69c3";
    case 16384: return "239c55b0c6dcac81344234ca75b93e54";
    default: return "d8a469bb35fb5fad7156842ba2242434";  // 1 MiB
  }
}

std::string Hex(const unsigned char digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

void BenchHashtally(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  const Buffer& buffer = GetBuffer(size, static_cast<size_t>(state.range(1)));

  Md5Context context;
  unsigned char digest[16];
  Md5Start(&context);
  Md5Feed(&context, buffer.data, static_cast<uint32_t>(size));
  Md5Finish(digest, &context);
  if (Hex(digest) != ExpectedDigest(size)) {
    state.SkipWithError("wrong digest");
    return;
  }

  Md5Start(&context);
  for (auto _ : state) {
    Md5Feed(&context, buffer.data, static_cast<uint32_t>(size));
    benchmark::DoNotOptimize(context.state);
  }
  Md5Finish(digest, &context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

#if HASHTALLY_HAVE_OPENSSL
void BenchOpenssl(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  const Buffer& buffer = GetBuffer(size, static_cast<size_t>(state.range(1)));

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const EVP_MD* md5 = EVP_md5();
  unsigned char digest[16];
  unsigned int digestLength = 0;
  bool ok = context && md5 && EVP_DigestInit_ex(context, md5, nullptr) &&
            EVP_DigestUpdate(context, buffer.data, size) &&
            EVP_DigestFinal_ex(context, digest, &digestLength) && digestLength == 16 &&
            Hex(digest) == ExpectedDigest(size) && EVP_DigestInit_ex(context, md5, nullptr);
  if (!ok) {
    state.SkipWithError("OpenSSL MD5 unavailable or wrong");
    EVP_MD_CTX_free(context);
    return;
  }

  for (auto _ : state) {
    EVP_DigestUpdate(context, buffer.data, size);
    benchmark::ClobberMemory();
  }
  EVP_DigestFinal_ex(context, digest, &digestLength);
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
#endif

}  // namespace

// Each size is registered for both implementations in turn, so that the pair
// runs back to back and sees the same machine load.
int main(int argc, char** argv) {
  for (int64_t offset : {0, 1}) {
    for (int64_t size : {64, 1024, 16384, 1 << 20}) {
      benchmark::RegisterBenchmark("hashtally_md5", BenchHashtally)
          ->ArgNames({"bytes", "offset"})
          ->Args({size, offset});
#if HASHTALLY_HAVE_OPENSSL
      benchmark::RegisterBenchmark("openssl_md5", BenchOpenssl)
          ->ArgNames({"bytes", "offset"})
          ->Args({size, offset});
#endif
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
