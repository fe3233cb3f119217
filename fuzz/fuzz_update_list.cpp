// The list of --update: any bytes are read as such a list without fault,
// and what its entries give, written back, reads as the same entries, bound
// to the list again. A list whose "#=" line is not its own is never bound.
//
// Input: the list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lists/update_list.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "update_list: %s\n", what);
    std::abort();
  }
}

bool SameStamp(const HostFileStamp& a, const HostFileStamp& b) {
  return a.size == b.size && a.modified == b.modified && a.changed == b.changed &&
         a.identity == b.identity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  UpdateListRead read = ReadUpdateList(text);

  UpdateListWriter writer;
  writer.Header();
  for (const UpdateEntry& entry : read.entries) {
    writer.Entry(entry.name.c_str(), entry.kind, entry.digest, entry.stamped ? &entry.stamp : nullptr);
  }
  writer.Check();
  std::string written = writer.Pending();
  UpdateListRead again = ReadUpdateList(written);
  Require(again.bound, "a list written back is not bound");
  Require(again.improper == 0, "a list written back has improper lines");
  // Names that hold a NUL cannot be written; a name is never empty.
  size_t kept = 0;
  for (const UpdateEntry& entry : read.entries) {
    Require(!entry.name.empty(), "an entry with an empty name");
    if (entry.name.find('\0') != std::string::npos) continue;
    Require(kept < again.entries.size(), "an entry lost when written back");
    const UpdateEntry& back = again.entries[kept++];
    Require(back.name == entry.name, "an entry written back has another name");
    Require(back.kind == entry.kind && back.size == entry.size &&
                std::memcmp(back.digest, entry.digest, entry.size) == 0,
            "an entry written back has another digest");
    Require(back.stamped == entry.stamped && (!entry.stamped || SameStamp(back.stamp, entry.stamp)),
            "an entry written back has another stamp");
  }
  Require(kept == again.entries.size(), "an entry gained when written back");
  // One byte more after the check line unbinds it.
  Require(!ReadUpdateList(written + "x").bound, "a list with a byte after its check is bound");
  return 0;
}
