// The digest-list reader's pure half: any bytes, fed in chunks of a size the
// input picks, are cut into lines and each line taken apart. Checks that
// every byte arrives in exactly one line (up to the line bound), that an
// entry's name is never empty and holds no NUL, and that an entry written
// back in the -u form reads as the same entry.
//
// Input: one byte for the chunk size, then the list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lists/check_line.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check_line: %s\n", what);
    std::abort();
  }
}

// The entry as a -u line: escaped when the name holds a backslash, newline
// or carriage return.
std::string UnixLine(const ListedDigest& digest, const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  bool escape = name.find_first_of("\\\n\r") != std::string::npos;
  std::string line = escape ? "\\" : "";
  for (unsigned i = 0; i < digest.size; ++i) {
    line += kHex[digest.bytes[i] >> 4];
    line += kHex[digest.bytes[i] & 0x0F];
  }
  line += "  ";
  for (char c : name) {
    if (escape && c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  return line;
}

void TakeLine(const ListLineCutter& cutter, ListReading* reading) {
  // An exact-size heap copy, so that AddressSanitizer sees any read past it.
  const std::string& text = cutter.Line();
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  ListedDigest digest;
  std::string name;
  ListLineKind kind = ParseListLine(copy, text.size(), reading, &digest, &name);
  std::free(copy);
  if (kind != ListLineKind::kEntry) return;
  Require(!name.empty(), "an entry with an empty name");
  Require(name.find('\0') == std::string::npos, "an entry with a NUL in its name");

  std::string again = UnixLine(digest, name);
  ListedDigest digestAgain;
  std::string nameAgain;
  // In a list of its own, whose first line is past.
  ListReading fresh;
  fresh.firstLine = false;
  ListLineKind kindAgain =
      ParseListLine(again.data(), again.size(), &fresh, &digestAgain, &nameAgain);
  // A name that ends in CR is written as "\r" only when escaped; a plain
  // name that ends in CR cannot come out of a parsed line, which drops it.
  Require(kindAgain == ListLineKind::kEntry, "an entry written back is no entry");
  Require(nameAgain == name, "an entry written back has another name");
  Require(digest.kind == digestAgain.kind && digest.size == digestAgain.size &&
              std::memcmp(digest.bytes, digestAgain.bytes, digest.size) == 0,
          "an entry written back has another digest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = data[0] % 16 + 1;
  const char* list = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;

  ListLineCutter cutter;
  ListReading reading;
  size_t delivered = 0;  // bytes of the lines, their LFs included
  bool counting = true;  // until a line over the bound, whose length is not kept
  for (size_t start = 0; start < length; start += chunk) {
    size_t piece = length - start < chunk ? length - start : chunk;
    size_t position = 0;
    while (position < piece) {
      if (cutter.Take(list + start, piece, &position)) {
        Require(cutter.Line().size() <= kLongestListLine, "a line over the bound");
        if (cutter.Overlong()) {
          counting = false;
          reading.firstLine = false;
        } else {
          Require(!counting || std::memcmp(cutter.Line().data(), list + delivered,
                                           cutter.Line().size()) == 0,
                  "a line that is not the stream's bytes");
          delivered += cutter.Line().size() + 1;
          TakeLine(cutter, &reading);
        }
        cutter.Clear();
      }
    }
  }
  if (cutter.Finish() && !cutter.Overlong()) {
    Require(!counting || cutter.Line().size() == length - delivered, "a last line that lost bytes");
    TakeLine(cutter, &reading);
  }
  return 0;
}
