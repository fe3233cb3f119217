#include "lists/check_line.h"

#include <cstring>

bool ListLineCutter::Take(const char* data, size_t size, size_t* position) {
  const char* start = data + *position;
  size_t available = size - *position;
  const void* newline = std::memchr(start, '\n', available);
  size_t taken = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - start)
                                    : available;
  size_t room = kLongestListLine - line.size();
  line.append(start, taken < room ? taken : room);
  length += taken;
  if (length > kLongestListLine) overlong = true;
  *position += taken;
  if (newline == nullptr) return false;
  ++*position;
  return true;
}

void ListLineCutter::Clear() {
  line.clear();
  length = 0;
  overlong = false;
}

namespace {

// A view of the part of the line not yet taken apart.
struct Text {
  const char* at;
  size_t length;

  bool StartsWith(const char* prefix) const {
    size_t size = std::strlen(prefix);
    return length >= size && std::memcmp(at, prefix, size) == 0;
  }
  bool EndsWith(const char* suffix) const {
    size_t size = std::strlen(suffix);
    return length >= size && std::memcmp(at + length - size, suffix, size) == 0;
  }
  bool Is(const char* whole) const { return length == std::strlen(whole) && StartsWith(whole); }
  void Skip(size_t count) {
    at += count;
    length -= count;
  }
  // Skips a run of at least one decimal digit; false when there is none.
  bool SkipDigits() {
    size_t count = 0;
    while (count < length && at[count] >= '0' && at[count] <= '9') ++count;
    Skip(count);
    return count > 0;
  }
  bool SkipText(const char* prefix) {
    if (!StartsWith(prefix)) return false;
    Skip(std::strlen(prefix));
    return true;
  }
};

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// "N bytes, N ms = N.NN MB/sec", the statistics line of -s.
bool IsStatisticsLine(Text text) {
  if (!(text.SkipDigits() && text.SkipText(" bytes, ") && text.SkipDigits() &&
        text.SkipText(" ms = ") && text.SkipDigits() && text.SkipText("."))) {
    return false;
  }
  Text fraction{text.at, text.length < 2 ? text.length : 2};
  return fraction.SkipDigits() && fraction.length == 0 && text.length > 2 &&
         Text{text.at + 2, text.length - 2}.Is(" MB/sec");
}

// A line of the banner a listing with the digest `row` begins with:
// "hashtally VERSION - MD5 digests of files" (of any version), or "One line
// per file: its name and its 128-bit RFC 1321 digest".
bool IsBannerLineOf(Text text, const DigestAlgorithm& row) {
  Text rest = text;
  if (rest.SkipText("One line per file: its name and its ") && rest.SkipText(row.standard) &&
      rest.Is(" digest")) {
    return true;
  }
  if (!text.SkipText("hashtally ") || !text.EndsWith(" digests of files")) return false;
  text.length -= std::strlen(" digests of files");
  if (!text.EndsWith(row.title)) return false;
  text.length -= std::strlen(row.title);
  return text.EndsWith(" - ") && text.length > std::strlen(" - ");
}

// The lines of a -u listing that carry no digest: the banner, the messages
// for files that could not be opened or read, the statistics line and the
// pause prompt.
bool IsOwnListingLine(Text text) {
  static const char* const kPrefixes[] = {"hashtally: Unable to open ",
                                          "hashtally: Unable to read "};
  for (const char* prefix : kPrefixes) {
    if (text.StartsWith(prefix)) return true;
  }
  if (text.Is("Press ENTER to exit")) return true;
  for (const DigestAlgorithm* row : Digests()) {
    if (IsBannerLineOf(text, *row)) return true;
  }
  return IsStatisticsLine(text);
}

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// `digits` hexadecimal digits at `hex` into half as many bytes.
bool ReadDigest(const char* hex, size_t digits, unsigned char* digest) {
  for (size_t i = 0; i < digits / 2; ++i) {
    int high = HexValue(hex[2 * i]);
    int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

// "\\", "\n" and "\r" stand for their characters; any other backslash makes
// the line improper.
bool Unescape(Text text, std::string* name) {
  name->clear();
  for (size_t i = 0; i < text.length; ++i) {
    char c = text.at[i];
    if (c != '\\') {
      name->push_back(c);
      continue;
    }
    if (++i == text.length) return false;
    switch (text.at[i]) {
      case '\\': name->push_back('\\'); break;
      case 'n': name->push_back('\n'); break;
      case 'r': name->push_back('\r'); break;
      default: return false;
    }
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(Text* text) {
  while (text->length > 0 && IsBlank(text->at[0])) text->Skip(1);
}

enum class Split { kNotThisForm, kDone, kImproper };

// The tag that begins a tagged line, and the digest it names.
const DigestAlgorithm* SkipTag(Text* text) {
  for (const DigestAlgorithm* row : Digests()) {
    for (const char* tag : {row->name, row->otherTag}) {
      if (tag != nullptr && text->SkipText(tag)) return row;
    }
  }
  return nullptr;
}

// "MD5 (name) = digest" or "MD5(name)= digest", and the same with SHA256:
// the name ends at the last ")", as a name may hold one itself; blanks
// around the "=" are optional.
Split SplitTagged(Text text, Text* name, const char** hex, const DigestAlgorithm** listed) {
  *listed = SkipTag(&text);
  if (*listed == nullptr) return Split::kNotThisForm;
  text.SkipText(" ");
  if (!text.SkipText("(")) return Split::kNotThisForm;
  size_t close = text.length;
  while (close > 0 && text.at[close - 1] != ')') --close;
  if (close == 0) return Split::kImproper;
  *name = {text.at, close - 1};
  text.Skip(close);
  SkipBlanks(&text);
  if (!text.SkipText("=")) return Split::kImproper;
  SkipBlanks(&text);
  if (text.length != 2 * (*listed)->size) return Split::kImproper;
  *hex = text.at;
  return Split::kDone;
}

// "digest  name" or "digest *name" (the first blank may be a tab), or
// "digest name" where the list has that form.
Split SplitPlain(Text text, ListReading* reading, Text* name, const char** hex,
                 const DigestAlgorithm** listed) {
  size_t digits = 0;
  while (digits < text.length && !IsBlank(text.at[digits])) ++digits;
  *listed = DigestWithDigits(digits, reading->preferred);
  if (*listed == nullptr || text.length < digits + 2) return Split::kImproper;
  *hex = text.at;
  unsigned char unused[kLongestDigest];
  if (!ReadDigest(*hex, digits, unused)) return Split::kImproper;
  text.Skip(digits + 1);
  using Form = ListReading::Form;
  bool twoColumns = text.length > 1 && (text.at[0] == ' ' || text.at[0] == '*');
  if (!twoColumns || reading->form == Form::kOneBlank) {
    if (reading->form == Form::kTwoColumns) return Split::kImproper;
    reading->form = Form::kOneBlank;
  } else {
    reading->form = Form::kTwoColumns;
    text.Skip(1);
  }
  *name = text;
  return Split::kDone;
}

}  // namespace

namespace {

ListLineKind ParseLine(const char* line, size_t length, ListReading* reading,
                       ListedDigest* digest, std::string* name) {
  Text text{line, length};
  if (reading->firstLine && text.StartsWith(kByteOrderMark)) text.Skip(std::strlen(kByteOrderMark));
  reading->firstLine = false;
  if (text.StartsWith("#")) return ListLineKind::kPassedOver;
  if (text.EndsWith("\r")) --text.length;
  if (text.length == 0 || IsOwnListingLine(text)) return ListLineKind::kPassedOver;

  SkipBlanks(&text);
  bool escaped = text.SkipText("\\");
  Text nameText{nullptr, 0};
  const char* hex = nullptr;
  const DigestAlgorithm* listed = nullptr;
  Split split = SplitTagged(text, &nameText, &hex, &listed);
  if (split == Split::kNotThisForm) split = SplitPlain(text, reading, &nameText, &hex, &listed);
  if (split != Split::kDone || !ReadDigest(hex, 2 * listed->size, digest->bytes)) {
    return ListLineKind::kImproper;
  }
  digest->kind = listed->kind;
  digest->size = listed->size;
  if (escaped) {
    if (!Unescape(nameText, name)) return ListLineKind::kImproper;
  } else {
    name->assign(nameText.at, nameText.length);
  }
  if (name->empty() || name->find('\0') != std::string::npos) return ListLineKind::kImproper;
  return ListLineKind::kEntry;
}

}  // namespace

// Only a line taken as an entry decides the list's form.
ListLineKind ParseListLine(const char* line, size_t length, ListReading* reading,
                           ListedDigest* digest, std::string* name) {
  const ListReading::Form before = reading->form;
  ListLineKind kind = ParseLine(line, length, reading, digest, name);
  if (kind != ListLineKind::kEntry) reading->form = before;
  return kind;
}
