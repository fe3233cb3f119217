// Wildcard matching of a search's last component.
#include "host/host_posix.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Greedy match with one backtrack point: on a mismatch the last "*" takes one
// more byte. Linear in practice, never worse than pattern length x name length.
bool MatchPlain(const char* pattern, size_t patternLength, const char* name) {
  size_t p = 0, n = 0;
  size_t starP = SIZE_MAX, starN = 0;
  while (name[n] != '\0') {
    // A "*" is a wildcard even where the name holds a "*" too.
    if (p < patternLength && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < patternLength && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != SIZE_MAX) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == '*') ++p;
  return p == patternLength;
}

}  // namespace

bool HostWildcardMatch(const char* pattern, const char* name) {
  size_t length = std::strlen(pattern);
  if (MatchPlain(pattern, length, name)) return true;
  bool endsInDotStar = length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*';
  return endsInDotStar && MatchPlain(pattern, length - 2, name);
}
