// The wildcard matcher of the POSIX host against a slow matcher that follows
// the rules literally: "*" any run of bytes, "?" one byte, anything else
// itself, and a pattern ending in ".*" also matching what the rest matches.
//
// Input: pattern, a NUL byte, name (no NUL: the whole input is the pattern).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_posix.h"

namespace {

// matches[p][n]: pattern from p matches name from n. Filled from the ends.
bool ReferenceMatch(const std::string& pattern, const std::string& name) {
  size_t P = pattern.size(), N = name.size();
  std::vector<std::vector<char>> matches(P + 1, std::vector<char>(N + 1, 0));
  matches[P][N] = 1;
  for (size_t p = P; p-- > 0;) {
    for (size_t n = N + 1; n-- > 0;) {
      char c = pattern[p];
      if (c == '*') {
        matches[p][n] = matches[p + 1][n] || (n < N && matches[p][n + 1]);
      } else if (n < N && (c == '?' || c == name[n])) {
        matches[p][n] = matches[p + 1][n + 1];
      }
    }
  }
  return matches[0][0] != 0;
}

bool ReferenceWildcard(const std::string& pattern, const std::string& name) {
  if (ReferenceMatch(pattern, name)) return true;
  size_t P = pattern.size();
  return P >= 2 && pattern.compare(P - 2, 2, ".*") == 0 &&
         ReferenceMatch(pattern.substr(0, P - 2), name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;  // the reference is quadratic
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string pattern = input.substr(0, nul);
  std::string name = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  name = name.substr(0, name.find('\0'));

  bool got = HostWildcardMatch(pattern.c_str(), name.c_str());
  if (got != ReferenceWildcard(pattern, name)) {
    std::fprintf(stderr, "wildcard mismatch: pattern \"%s\" name \"%s\": matcher says %d\n",
                 pattern.c_str(), name.c_str(), got);
    std::abort();
  }
  return 0;
}
