// A digest list that keeps up with its tree (--update): the lines of -u,
// "digest  name", each entry after a "#" line with the stamp its file had
// when the digest was made, and a last "#" line that binds the stamps to the
// exact bytes before it. md5sum -c, sha256sum -c and -c pass over "#" lines,
// so the list stays a plain list:
//
//   # hashtally update list 1: the "#@" lines are the files' stamps
//   #@ SIZE MODIFIED CHANGED IDENTITY
//   d41d8cd98f00b204e9800998ecf8427e  name
//   #= CHECK
//
// SIZE and IDENTITY are decimal, MODIFIED and CHANGED nanoseconds since 1970,
// CHECK 16 hexadecimal digits: FNV-1a (64-bit) of every byte before its line.
// A list whose CHECK is missing or wrong was edited, or made otherwise: its
// stamps are not trusted. No I/O here.
#ifndef HASHTALLY_LISTS_UPDATE_LIST_H
#define HASHTALLY_LISTS_UPDATE_LIST_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "digest/digests.h"
#include "host/host.h"
#include "lists/check_line.h"

// One entry of the list.
struct UpdateEntry {
  std::string name;  // as listed, unescaped
  DigestKind kind;
  unsigned size;  // bytes of the digest
  unsigned char digest[kLongestDigest];
  bool stamped;  // `stamp` is the file's when its digest was made
  HostFileStamp stamp;
};

// What reading a list found.
struct UpdateListRead {
  std::deque<UpdateEntry> entries;  // in list order (no copy as it grows)
  size_t improper = 0;               // lines that are no entry, dropped
  bool bound = false;                // the CHECK line is there and right
  bool anyStamp = false;
};

// Reads a list as it comes, a piece at a time: one line at a time is kept.
class UpdateListParser {
 public:
  // With `oursOnly`, a list whose first line is not the header --update
  // writes is given up at once, as having neither stamps nor entries.
  explicit UpdateListParser(bool oursOnly = false) : oursOnly(oursOnly) {}
  void Take(const char* data, size_t size);
  // Whether the list was given up: nothing more need be read.
  bool GivenUp() const { return givenUp; }
  UpdateListRead Finish();

 private:
  void EndLine();
  void TakeEntryLine(const std::string& line);

  const bool oursOnly;
  bool givenUp = false;
  bool firstLine = true;
  UpdateListRead read;
  ListLineCutter cutter;
  ListReading reading;
  bool stampWaits = false;
  HostFileStamp stamp{};
  uint64_t check = 14695981039346656037u;  // of every byte so far
  uint64_t lineCheck = check;             // of every byte before the line
};

// Reads the whole text of a list.
UpdateListRead ReadUpdateList(const std::string& text);

// Writes a list: the header first, then the entries, then the CHECK line.
class UpdateListWriter {
 public:
  // The bytes written so far that no call has taken yet.
  std::string& Pending() { return pending; }
  void Header();
  // An entry of `kind`'s digest; `stamp` null: its file is to be read again
  // next time.
  void Entry(const char* name, DigestKind kind, const unsigned char* digest,
             const HostFileStamp* stamp);
  void Check();

 private:
  void Add(const std::string& text);
  std::string pending;
  uint64_t check = 14695981039346656037u;  // FNV-1a offset basis
};

#endif
