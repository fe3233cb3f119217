// The order of a directory's entries on POSIX: their names' bytes, as strcmp
// orders them, so that a listing is the same whatever order the file system
// keeps.
#include "host/host.h"
#include "host/host_posix.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Entry = HostEntries::Entry;

// Sorts entries whose names share their first `depth` bytes one byte at a
// time: the entries go into a bucket per byte at `depth`, in place, and each
// bucket is sorted by the next byte. A pass reads one byte of each name,
// where a sort by comparison would read whole names some twenty times over;
// in a directory of many thousand entries, whose names no longer fit in the
// caches, that is most of its time. Small buckets, and names alike beyond
// kRadixDepth bytes, are sorted by comparison. The names of a bucket of byte
// 0 have ended: they are equal and stay as they are. The buckets' bounds of
// each depth live in `bounds[depth]`, off the stack, so that the sort runs on
// a small stack.
constexpr size_t kSortByComparison = 32;
constexpr size_t kRadixDepth = 16;

struct BucketBounds {
  uint32_t start[257];
  uint32_t next[256];
};

void SortByName(Entry* first, Entry* last, const char* base, size_t depth, BucketBounds* bounds) {
  size_t count = static_cast<size_t>(last - first);
  if (count <= kSortByComparison || depth >= kRadixDepth) {
    std::sort(first, last, [base, depth](const Entry& a, const Entry& b) {
      return std::strcmp(base + a.name + depth, base + b.name + depth) < 0;
    });
    return;
  }
  auto byteOf = [base, depth](const Entry& entry) {
    return static_cast<unsigned char>(base[entry.name + depth]);
  };
  uint32_t* start = bounds[depth].start;
  uint32_t* next = bounds[depth].next;
  std::fill(start, start + 257, 0);
  for (const Entry* entry = first; entry != last; ++entry) ++start[byteOf(*entry) + 1];
  for (unsigned b = 0; b < 256; ++b) start[b + 1] += start[b];
  std::copy(start, start + 256, next);
  // Each entry out of its bucket is swapped into the next free place of its
  // own, until the place being filled gets one that belongs there.
  for (unsigned b = 0; b < 256; ++b) {
    while (next[b] < start[b + 1]) {
      Entry moving = first[next[b]];
      unsigned byte = byteOf(moving);
      while (byte != b) {
        std::swap(moving, first[next[byte]++]);
        byte = byteOf(moving);
      }
      first[next[b]++] = moving;
    }
  }
  for (unsigned b = 1; b < 256; ++b) {
    if (start[b + 1] - start[b] > 1) {
      SortByName(first + start[b], first + start[b + 1], base, depth + 1, bounds);
    }
  }
}

}  // namespace

void HostSortByName(HostEntries* entries) {
  std::vector<Entry>& sorted = entries->entries;
  std::vector<BucketBounds> bounds(sorted.size() > kSortByComparison ? kRadixDepth : 0);
  SortByName(sorted.data(), sorted.data() + sorted.size(), entries->names.data(), 0, bounds.data());
}
