// The lines of a digest list, taken apart without any I/O: a list arrives in
// chunks of any size, is cut into lines of bounded length, and each line is
// an entry (a digest and a name), a line of hashtally's own listing that
// carries no entry, or an improperly formatted line.
#ifndef HASHTALLY_LISTS_CHECK_LINE_H
#define HASHTALLY_LISTS_CHECK_LINE_H

#include <cstddef>
#include <string>

#include "digest/digests.h"

// A longer line is improperly formatted; only this much of it is kept.
constexpr size_t kLongestListLine = 64 * 1024;

// Cuts a stream into lines at LF, keeping at most kLongestListLine bytes of a
// line, so that memory stays bounded whatever the stream holds.
class ListLineCutter {
 public:
  // Takes bytes from `data` (`size` bytes), starting at `*position`, up to
  // and including the next LF, and moves `*position` past them. True when a
  // line is complete: it is then in Line() (without its LF) until Clear().
  bool Take(const char* data, size_t size, size_t* position);
  // At the end of the stream: true when a last line without its LF waits.
  bool Finish() const { return length != 0 || overlong; }
  void Clear();

  const std::string& Line() const { return line; }
  // The line was longer than kLongestListLine; Line() holds its start only.
  bool Overlong() const { return overlong; }

 private:
  std::string line;
  size_t length = 0;  // bytes of the line so far, those not kept included
  bool overlong = false;
};

enum class ListLineKind {
  kEntry,       // a digest and a name to check
  kPassedOver,  // empty, a comment, or a line of hashtally's own listing with no entry
  kImproper,    // anything else
};

// What the lines of one list read so far tell about the next.
struct ListReading {
  bool firstLine = true;  // may begin with a UTF-8 byte-order mark
  // "digest name", one blank between, is read only in a list whose first
  // entry of the "digest  name" kinds has that form; in such a list every
  // such line has it, so that a name may begin with a space or "*".
  enum class Form { kUnknown, kTwoColumns, kOneBlank } form = Form::kUnknown;
  // The digest an untagged line means where its length fits two (see
  // DigestWithDigits): the run's, or null.
  const DigestAlgorithm* preferred = nullptr;
};

// Takes one line of a list apart: `line` holds `length` bytes without the LF
// (a CR before it is dropped here); `reading` is the list's, updated. A line
// that begins with "#" is a comment. Accepted entries, after any spaces and
// tabs:
//   digest  name    digest *name    MD5 (name) = digest    MD5(name)= digest
//   digest name (see ListReading)
// and each of them with a leading backslash, which makes "\\", "\n" and "\r"
// in the name stand for a backslash, a newline and a carriage return. The
// blank after the digest may be a tab; around the "=" of the tagged forms
// any run of blanks, none included. The digest's hexadecimal digits, in
// either case, tell which digest it is by their count; a tagged line's tag
// (its name in the digest table, or OpenSSL 3's) must agree with it. For an entry,
// `digest` receives its kind and bytes, and `name` the unescaped name: never
// empty and without NUL bytes.
struct ListedDigest {
  DigestKind kind = (*Digests().begin())->kind;
  unsigned size = 0;  // bytes
  unsigned char bytes[kLongestDigest] = {};
};
ListLineKind ParseListLine(const char* line, size_t length, ListReading* reading,
                           ListedDigest* digest, std::string* name);

#endif
