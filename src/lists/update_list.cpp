#include "lists/update_list.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "lists/check_line.h"
#include "output/unix_names.h"

namespace {

const char kHeader[] = "# hashtally update list 1: the \"#@\" lines are the files' stamps\n";
const char kStampTag[] = "#@ ";
const char kCheckTag[] = "#= ";

uint64_t Fnv(uint64_t hash, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211u;
  }
  return hash;
}

bool StartsWith(const char* line, size_t length, const char* tag) {
  size_t tagLength = std::strlen(tag);
  return length >= tagLength && std::memcmp(line, tag, tagLength) == 0;
}

// "SIZE MODIFIED CHANGED IDENTITY" after the tag; false when malformed.
bool ParseStamp(const std::string& line, HostFileStamp* stamp) {
  unsigned long long size = 0;
  long long modified = 0;
  long long changed = 0;
  unsigned long long identity = 0;
  char end = 0;
  int fields = std::sscanf(line.c_str() + std::strlen(kStampTag), "%llu %lld %lld %llu%c", &size,
                           &modified, &changed, &identity, &end);
  if (fields != 4) return false;
  *stamp = {size, modified, changed, identity};
  return true;
}

}  // namespace

UpdateListRead ReadUpdateList(const std::string& text) {
  UpdateListRead read;
  ListReading reading;
  bool stampWaits = false;
  HostFileStamp stamp{};
  uint64_t check = 14695981039346656037u;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line(text, start, (end == std::string::npos ? text.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line.data(), line.size(), kCheckTag)) {
      char expected[17];
      std::snprintf(expected, sizeof expected, "%016" PRIx64, check);
      read.bound = next == text.size() && line.substr(std::strlen(kCheckTag)) == expected;
    } else if (StartsWith(line.data(), line.size(), kStampTag)) {
      stampWaits = ParseStamp(line, &stamp);
      read.anyStamp = true;
    } else {
      ListedDigest digest;
      std::string name;
      ListLineKind kind = ParseListLine(line.data(), line.size(), &reading, &digest, &name);
      if (kind == ListLineKind::kEntry) {
        UpdateEntry entry{std::move(name), digest.kind, digest.size, {}, stampWaits, stamp};
        std::memcpy(entry.digest, digest.bytes, digest.size);
        read.entries.push_back(std::move(entry));
      } else if (kind == ListLineKind::kImproper) {
        ++read.improper;
      }
      stampWaits = false;
    }
    check = Fnv(check, text.data() + start, next - start);
    start = next;
  }
  return read;
}

void UpdateListWriter::Add(const std::string& text) {
  check = Fnv(check, text.data(), text.size());
  pending += text;
}

void UpdateListWriter::Header() { Add(kHeader); }

void UpdateListWriter::Entry(const char* name, const unsigned char* digest, unsigned size,
                             const HostFileStamp* stamp) {
  std::string text;
  if (stamp != nullptr) {
    char line[128];
    std::snprintf(line, sizeof line, "%s%llu %lld %lld %llu\n", kStampTag,
                  static_cast<unsigned long long>(stamp->size), static_cast<long long>(stamp->modified),
                  static_cast<long long>(stamp->changed),
                  static_cast<unsigned long long>(stamp->identity));
    text += line;
  }
  if (NameNeedsEscape(name)) text.push_back('\\');
  char hex[2 * kLongestDigest + 1];
  DigestToText(digest, size, hex);
  text.append(hex).append("  ");
  AppendUnixName(name, &text);
  text.push_back('\n');
  Add(text);
}

void UpdateListWriter::Check() {
  char line[32];
  std::snprintf(line, sizeof line, "%s%016" PRIx64 "\n", kCheckTag, check);
  pending += line;
}
