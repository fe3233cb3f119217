// The UTF-8 rule for cutting a name, used by every host whose names may be
// UTF-8.
#ifndef HASHTALLY_HOST_UTF8_CUT_H
#define HASHTALLY_HOST_UTF8_CUT_H

#include <cstddef>

// `limit`, moved back to the start of the UTF-8 character that byte `limit`
// of `name` (longer than `limit` bytes) continues. Bytes that are not UTF-8,
// where no start lies within three bytes, are cut at `limit` as they come.
inline size_t Utf8CharacterCut(const char* name, size_t limit) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  auto continues = [bytes](size_t at) { return (bytes[at] & 0xC0) == 0x80; };
  size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && continues(cut); ++back) --cut;
  return continues(cut) ? limit : cut;
}

#endif
