#include "lists/update_list.h"

#include <charconv>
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

// One decimal number of a stamp line and the blank after it (none after the
// last); false when there is none.
template <typename Number>
bool TakeNumber(const char** at, const char* end, Number* number, bool last) {
  std::from_chars_result got = std::from_chars(*at, end, *number);
  if (got.ec != std::errc() || got.ptr == *at) return false;
  *at = got.ptr;
  if (last) return *at == end;
  if (*at == end || **at != ' ') return false;
  ++*at;
  return true;
}

// "SIZE MODIFIED CHANGED IDENTITY" after the tag, as Entry writes them;
// false when malformed.
bool ParseStamp(const std::string& line, HostFileStamp* stamp) {
  const char* at = line.data() + std::strlen(kStampTag);
  const char* end = line.data() + line.size();
  HostFileStamp read{};
  if (!TakeNumber(&at, end, &read.size, false) || !TakeNumber(&at, end, &read.modified, false) ||
      !TakeNumber(&at, end, &read.changed, false) || !TakeNumber(&at, end, &read.identity, true)) {
    return false;
  }
  *stamp = read;
  return true;
}

// Appends `number` in decimal.
template <typename Number>
void AppendNumber(Number number, std::string* text) {
  char digits[24];
  std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
  text->append(digits, written.ptr);
}

}  // namespace

void UpdateListParser::Take(const char* data, size_t size) {
  for (size_t position = 0; position < size && !givenUp;) {
    size_t before = position;
    bool complete = cutter.Take(data, size, &position);
    check = Fnv(check, data + before, position - before);
    if (complete) EndLine();
  }
}

UpdateListRead UpdateListParser::Finish() {
  if (!givenUp && cutter.Finish()) EndLine();
  return std::move(read);
}

// The line just cut; `check` covers its bytes, `lineCheck` those before it.
void UpdateListParser::EndLine() {
  std::string line = cutter.Overlong() ? std::string("\x01") : cutter.Line();
  cutter.Clear();
  bool header = firstLine && line + "\n" == kHeader;
  if (firstLine && oursOnly && !header) {
    givenUp = true;
    read = UpdateListRead();
    return;
  }
  firstLine = false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A line after the check line unbinds it.
  read.bound = false;
  if (StartsWith(line.data(), line.size(), kCheckTag)) {
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016" PRIx64, lineCheck);
    read.bound = line.compare(std::strlen(kCheckTag), std::string::npos, expected) == 0;
  } else if (StartsWith(line.data(), line.size(), kStampTag)) {
    stampWaits = ParseStamp(line, &stamp);
    read.anyStamp = true;
  } else {
    TakeEntryLine(line);
  }
  lineCheck = check;
}

void UpdateListParser::TakeEntryLine(const std::string& line) {
  ListedDigest digest;
  std::string name;
  ListLineKind kind = ParseListLine(line.data(), line.size(), &reading, &digest, &name);
  if (kind == ListLineKind::kEntry) {
    read.entries.push_back(UpdateEntry{std::move(name), digest.kind, digest.size, {}, stampWaits, stamp});
    std::memcpy(read.entries.back().digest, digest.bytes, digest.size);
  } else if (kind == ListLineKind::kImproper) {
    ++read.improper;
  }
  stampWaits = false;
}

UpdateListRead ReadUpdateList(const std::string& text) {
  UpdateListParser parser;
  parser.Take(text.data(), text.size());
  return parser.Finish();
}

void UpdateListWriter::Add(const std::string& text) {
  check = Fnv(check, text.data(), text.size());
  pending += text;
}

void UpdateListWriter::Header() { Add(kHeader); }

void UpdateListWriter::Entry(const char* name, DigestKind kind, const unsigned char* digest,
                             const HostFileStamp* stamp) {
  std::string text;
  if (stamp != nullptr) {
    text += kStampTag;
    AppendNumber(stamp->size, &text);
    text.push_back(' ');
    AppendNumber(stamp->modified, &text);
    text.push_back(' ');
    AppendNumber(stamp->changed, &text);
    text.push_back(' ');
    AppendNumber(stamp->identity, &text);
    text.push_back('\n');
  }
  // A digest that a line of its length means only with its option (BLAKE3
  // beside SHA-256, BLAKE2b beside SHA-512) is written with its tag, so
  // that the list is read back in it whatever the next run's options.
  const DigestAlgorithm& row = AlgorithmOf(kind);
  bool tagged = DigestWithDigits(2 * row.size) != &row;
  if (NameNeedsEscape(name)) text.push_back('\\');
  char hex[2 * kLongestDigest + 1];
  DigestToText(digest, row.size, hex);
  if (tagged) {
    text.append(row.name).append(" (");
    AppendUnixName(name, &text);
    text.append(") = ").append(hex);
  } else {
    text.append(hex).append("  ");
    AppendUnixName(name, &text);
  }
  text.push_back('\n');
  Add(text);
}

void UpdateListWriter::Check() {
  char line[32];
  std::snprintf(line, sizeof line, "%s%016" PRIx64 "\n", kCheckTag, check);
  pending += line;
}
