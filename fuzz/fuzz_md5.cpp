// The MD5 engine: any message cut into any pieces gives the digest of one
// feed of the whole, and, where OpenSSL is built in, OpenSSL's digest.
//
// The message is the whole input; the cut points are read from the input's
// own last bytes, so every input is both.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fuzzer/FuzzedDataProvider.h>

#include "digest/engines/md5.h"

#ifdef HASHTALLY_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

void Check(const unsigned char* got, const unsigned char* expected, const char* what, size_t size) {
  if (std::memcmp(got, expected, 16) != 0) {
    std::fprintf(stderr, "MD5 of %zu bytes differs: %s\n", size, what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char whole[16];
  Md5Context context;
  Md5Start(&context);
  Md5Feed(&context, data, static_cast<uint32_t>(size));
  Md5Finish(whole, &context);

  // Pieces from 0 bytes (a null pointer, as the engine allows) to a few blocks.
  FuzzedDataProvider cuts(data, size);
  unsigned char pieced[16];
  Md5Start(&context);
  size_t offset = 0;
  while (offset < size) {
    size_t piece = cuts.remaining_bytes() == 0
                       ? size - offset
                       : cuts.ConsumeIntegralInRange<size_t>(0, std::min<size_t>(size - offset, 200));
    Md5Feed(&context, piece == 0 ? nullptr : data + offset, static_cast<uint32_t>(piece));
    offset += piece;
  }
  Md5Finish(pieced, &context);
  Check(pieced, whole, "in pieces and in one feed", size);

#ifdef HASHTALLY_HAVE_OPENSSL
  unsigned char reference[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data, size, reference, &length, EVP_md5(), nullptr) || length != 16) {
    std::fprintf(stderr, "OpenSSL's MD5 failed\n");
    std::abort();
  }
  Check(whole, reference, "from OpenSSL's", size);
#endif
  return 0;
}
