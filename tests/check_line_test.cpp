// The lines of a digest list: each form an entry can take, the lines of
// hashtally's own listing that are passed over, and the improper ones; and
// the cutting of a stream into lines of bounded length.
#include "lists/check_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the parser of digest-list lines over tables of sample lines, and the cutter that splits a
// byte stream into such lines. Parser tests hand a line to Parse together with a ListReading,
// which carries what earlier lines of the same list settled; a fresh one stands for a new list. An
// entry is then checked for its name, the kind and size of its digest and the first 16 digest
// bytes. Cutter tests go through Cut, which feeds a stream piece by piece and gathers the finished
// lines, so that the outcome can be compared across piece sizes.
const std::string kHex = "0123456789abcdef0123456789abcdef";
// The same digits in upper case: lines that use it must give the very bytes of kDigest too, so
// letter case may not matter to the parser.
const std::string kUpperHex = "0123456789ABCDEF0123456789ABCDEF";
// The bytes kHex spells, two digits to a byte: "01" gives 0x01, "23" gives 0x23. Longer sample
// digests are kHex repeated, so they begin with these 16 bytes as well, and one array serves all
// the tests.
const unsigned char kDigest[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// One line parsed as if alone in its list. `first` is copied to ListReading::firstLine and decides
// whether a leading byte order mark is skipped or makes the line improper. `name` is compared for
// entries alone; the other rows leave it empty.
struct LineCase {
  std::string line;
  bool first;
  ListLineKind kind;
  std::string name;  // of an entry
};

// Each row gets its own ListReading, so rows can be added or moved freely. The digest followed by
// two blanks and nothing more is read as one blank and the name " ", while a single blank leaves
// no name and is improper. The mark before kHex stays a separate literal, since a hex digit right
// after \xBF would be taken into the escape. The line with a NUL gives its length, 10, because a
// plain literal would end at the NUL.
const LineCase kLineCases[] = {
    // Entries, in every form.
    {kHex + "  a.txt", false, ListLineKind::kEntry, "a.txt"},
    {kHex + " *a.txt", false, ListLineKind::kEntry, "a.txt"},
    {kUpperHex + "  a.txt", false, ListLineKind::kEntry, "a.txt"},
    {kHex + "  a.txt\r", false, ListLineKind::kEntry, "a.txt"},
    {kHex + "  with  spaces ", false, ListLineKind::kEntry, "with  spaces "},
    {kHex + "  sub/x.bin", false, ListLineKind::kEntry, "sub/x.bin"},
    {kHex + "  back\\slash", false, ListLineKind::kEntry, "back\\slash"},  // not escaped
    {kHex + "  *star", false, ListLineKind::kEntry, "*star"},
    {kHex + "  tab\there\x01", false, ListLineKind::kEntry, "tab\there\x01"},
    {kHex + "\t a.txt", false, ListLineKind::kEntry, "a.txt"},
    {kHex + "\t*a.txt", false, ListLineKind::kEntry, "a.txt"},
    {" \t " + kHex + "  a.txt", false, ListLineKind::kEntry, "a.txt"},
    {"\\" + kHex + "  new\\nline", false, ListLineKind::kEntry, "new\nline"},
    {"\\" + kHex + "  car\\rriage\\\\", false, ListLineKind::kEntry, "car\rriage\\"},
    {"\\" + kHex + " *back\\\\slash", false, ListLineKind::kEntry, "back\\slash"},
    {"  \\" + kHex + "  new\\nline", false, ListLineKind::kEntry, "new\nline"},
    {"MD5 (a.txt) = " + kHex, false, ListLineKind::kEntry, "a.txt"},
    {"MD5 (a (1).txt) = " + kUpperHex + "\r", false, ListLineKind::kEntry, "a (1).txt"},
    {"MD5 (x) = y) = " + kHex, false, ListLineKind::kEntry, "x) = y"},
    {"\\MD5 (new\\nline) = " + kHex, false, ListLineKind::kEntry, "new\nline"},
    {"MD5(a.txt)= " + kHex, false, ListLineKind::kEntry, "a.txt"},
    {"MD5(a.txt)=" + kHex, false, ListLineKind::kEntry, "a.txt"},
    {"MD5 (a.txt) \t=\t " + kHex, false, ListLineKind::kEntry, "a.txt"},
    {"\tMD5 ( a.txt ) = " + kHex, false, ListLineKind::kEntry, " a.txt "},
    {"\xEF\xBB\xBF" + kHex + "  a.txt", true, ListLineKind::kEntry, "a.txt"},
    {"\xEF\xBB\xBFMD5 (a.txt) = " + kHex, true, ListLineKind::kEntry, "a.txt"},
    // "digest name", the first of its kind in a list.
    {kHex + " a.txt", false, ListLineKind::kEntry, "a.txt"},
    {kHex + "\ta.txt", false, ListLineKind::kEntry, "a.txt"},
    {kHex + "  ", false, ListLineKind::kEntry, " "},
    {kHex + " *", false, ListLineKind::kEntry, "*"},
    {kHex + " \tx", false, ListLineKind::kEntry, "\tx"},
    // Comments, hashtally's own -u listing, and empty lines.
    {"# a comment", false, ListLineKind::kPassedOver, ""},
    {"#" + kHex + "  a.txt", false, ListLineKind::kPassedOver, ""},
    {"\xEF\xBB\xBF# a comment", true, ListLineKind::kPassedOver, ""},
    {"hashtally 1.0.0 - MD5 digests of files", false, ListLineKind::kPassedOver, ""},
    {"\xEF\xBB\xBFhashtally 2.3.4 - MD5 digests of files\r", true, ListLineKind::kPassedOver, ""},
    {"One line per file: its name and its 128-bit RFC 1321 digest", false,
     ListLineKind::kPassedOver, ""},
    {"", false, ListLineKind::kPassedOver, ""},
    {"\r", false, ListLineKind::kPassedOver, ""},
    {"\xEF\xBB\xBF", true, ListLineKind::kPassedOver, ""},
    {"hashtally: Unable to open dangling", false, ListLineKind::kPassedOver, ""},
    {"hashtally: Unable to read new\\nline", false, ListLineKind::kPassedOver, ""},
    {"76806 bytes, 3 ms = 24.41 MB/sec", false, ListLineKind::kPassedOver, ""},
    {"0 bytes, 0 ms = 0.00 MB/sec\r", false, ListLineKind::kPassedOver, ""},
    {"Press ENTER to exit", false, ListLineKind::kPassedOver, ""},
    // Improper lines.
    {"\xEF\xBB\xBF" + kHex + "  a.txt", false, ListLineKind::kImproper, ""},  // mark midway
    {" # not a comment", false, ListLineKind::kImproper, ""},
    {"  \t ", false, ListLineKind::kImproper, ""},
    {kHex + " ", false, ListLineKind::kImproper, ""},
    {kHex, false, ListLineKind::kImproper, ""},
    {kHex.substr(1) + "  a.txt", false, ListLineKind::kImproper, ""},  // 31 digits
    {kHex + "0  a.txt", false, ListLineKind::kImproper, ""},            // 33 digits
    {"g" + kHex.substr(1) + "  a.txt", false, ListLineKind::kImproper, ""},
    {kHex + std::string("  nul\0byte", 10), false, ListLineKind::kImproper, ""},
    {"\\" + kHex + "  bad\\qescape", false, ListLineKind::kImproper, ""},
    {"\\" + kHex + "  trailing\\", false, ListLineKind::kImproper, ""},
    {"\\" + kHex + "  \\", false, ListLineKind::kImproper, ""},
    {"\\\\" + kHex + "  a.txt", false, ListLineKind::kImproper, ""},
    {"MD5 () = " + kHex, false, ListLineKind::kImproper, ""},
    {"MD5 (a.txt) = " + kHex + " ", false, ListLineKind::kImproper, ""},
    {"MD5 (a.txt) " + kHex, false, ListLineKind::kImproper, ""},
    {"MD5 (a.txt) = " + kHex.substr(1), false, ListLineKind::kImproper, ""},
    {"MD5  (a.txt) = " + kHex, false, ListLineKind::kImproper, ""},
    {"SHA1 (a.txt) = " + kHex, false, ListLineKind::kImproper, ""},
    {"SHA1(a.txt)= " + kHex, false, ListLineKind::kImproper, ""},
    {"MD5 (", false, ListLineKind::kImproper, ""},
    {"hashtally  - MD5 digests of files", false, ListLineKind::kImproper, ""},
    {"hashtally: Unable to openx", false, ListLineKind::kImproper, ""},
    {"1 bytes, 2 ms = 3.4 MB/sec", false, ListLineKind::kImproper, ""},
    {"bytes, 2 ms = 3.45 MB/sec", false, ListLineKind::kImproper, ""},
    {"Type hashtally -h for help", false, ListLineKind::kImproper, ""},
    {std::string(32, '\0') + "  h", false, ListLineKind::kImproper, ""},
};

// Passes the size along with the data, so that a NUL inside a line reaches the parser instead of
// ending the line.
ListLineKind Parse(const std::string& line, ListReading* reading, ListedDigest* digest,
                   std::string* name) {
  return ParseListLine(line.data(), line.size(), reading, digest, name);
}

TEST(ParseListLine, EveryForm) {
  for (const LineCase& c : kLineCases) {
    // PrintToString quotes the line and escapes its control bytes, which keeps a failing row with
    // "\r" or a NUL readable.
    SCOPED_TRACE(testing::PrintToString(c.line));
    ListedDigest digest;
    // Starts out filled so that a parser that added to the name instead of replacing it would fail
    // the comparison below.
    std::string name = "untouched";
    ListReading reading;
    reading.firstLine = c.first;
    ListLineKind kind = Parse(c.line, &reading, &digest, &name);
    // A wrong kind ends the whole test here, so the rows after it are not tried until it is put
    // right.
    ASSERT_EQ(kind, c.kind);
    // Whatever the line turns out to be, even empty or improper, it uses up the first-line state;
    // otherwise a mark midway in a list could be accepted.
    EXPECT_FALSE(reading.firstLine);
    if (kind == ListLineKind::kEntry) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(digest.kind, DigestKind::kMd5);
      // Must stop the test on a mismatch, as the next check reads 16 bytes of the digest.
      ASSERT_EQ(digest.size, 16u);
      // Both arrays are turned into strings so that their contents are compared, not their
      // addresses.
      EXPECT_EQ(std::string(digest.bytes, digest.bytes + 16), std::string(kDigest, kDigest + 16));
    }
  }
}

// The first entry of the "digest  name" kinds sets the form of the rest of
// its list: after "digest name" every such line has one blank, so that a
// name may begin with a space or "*"; after "digest  name" a line with one
// blank is improper.
TEST(ParseListLine, FirstPlainEntrySetsTheListsForm) {
  // `lines` and `names` run in step, index by index. An empty name stands for a line that is
  // passed over, so neither an entry named "!" nor one with an empty name can be written here.
  struct ListCase {
    std::vector<std::string> lines;
    std::vector<std::string> names;  // of each line; "!" for an improper one
  };
  // In the first list " a" settles on one blank, so "  b" is the name " b" and " *c" keeps its
  // star. In the second "  a" settles on two characters, so " *c" is the name "c" and " dd", with
  // a letter where the second should be, is improper.
  const ListCase kLists[] = {
      {{kHex + " a", kHex + "  b", kHex + " *c", kHex + " dd"}, {"a", " b", "*c", "dd"}},
      {{kHex + "  a", kHex + " b", kHex + " *c", kHex + " dd"}, {"a", "!", "c", "!"}},
      // Lines of other kinds leave the form open.
      {{"# c", "garbage", "MD5 (t) = " + kHex, kHex + "  b", kHex + " c"}, {"", "!", "t", "b", "!"}},
      {{kHex.substr(1) + "X a", kHex + " b", kHex + "  c"}, {"!", "b", " c"}},
      // Nor does a line of that kind that is improper for another reason.
      {{"\\" + kHex + " x\\q", kHex + "  c", kHex + " d"}, {"!", "c", "!"}},
  };
  for (const ListCase& list : kLists) {
    // Shared by all lines of one list and renewed for the next: this is what carries the form from
    // the first plain entry to the later ones.
    ListReading reading;
    for (size_t i = 0; i < list.lines.size(); ++i) {
      SCOPED_TRACE(testing::PrintToString(list.lines[i]));
      ListedDigest digest;
      std::string name;
      ListLineKind kind = Parse(list.lines[i], &reading, &digest, &name);
      if (list.names[i] == "!") {
        EXPECT_EQ(kind, ListLineKind::kImproper);
      } else if (list.names[i].empty()) {
        EXPECT_EQ(kind, ListLineKind::kPassedOver);
      } else {
        ASSERT_EQ(kind, ListLineKind::kEntry);
        EXPECT_EQ(name, list.names[i]);
      }
    }
  }
}

// A SHA-256 line is told by its tag or by its 64 digits; a tag and a digest
// of different lengths make an improper line.
TEST(ParseListLine, SHA256LinesByTagOrLength) {
  // 64 digits, so 32 bytes, of which both halves equal kDigest.
  const std::string hex64 = kHex + kHex;
  // `digest` counts for entries alone; in improper rows kMd5 merely fills the place.
  struct Sha256Case {
    std::string line;
    ListLineKind kind;
    DigestKind digest;
  };
  // The untagged improper rows have 48 and 65 digits, lengths that belong to no digest: substr(16)
  // drops 16 of the 64, and the added "0" makes one too many.
  const Sha256Case kCases[] = {
      {hex64 + "  a", ListLineKind::kEntry, DigestKind::kSha256},
      {hex64 + " *a", ListLineKind::kEntry, DigestKind::kSha256},
      {"SHA256 (a) = " + hex64, ListLineKind::kEntry, DigestKind::kSha256},
      {"\\SHA256 (a) = " + hex64, ListLineKind::kEntry, DigestKind::kSha256},
      {"SHA256(a)= " + hex64, ListLineKind::kEntry, DigestKind::kSha256},
      {"SHA2-256(a)= " + hex64, ListLineKind::kEntry, DigestKind::kSha256},
      {"MD5 (a) = " + kHex, ListLineKind::kEntry, DigestKind::kMd5},
      {"SHA256 (a) = " + kHex, ListLineKind::kImproper, DigestKind::kMd5},
      {"MD5 (a) = " + hex64, ListLineKind::kImproper, DigestKind::kMd5},
      {hex64.substr(16) + "  a", ListLineKind::kImproper, DigestKind::kMd5},
      {hex64 + "0  a", ListLineKind::kImproper, DigestKind::kMd5},
      {"SHA512 (a) = " + hex64, ListLineKind::kImproper, DigestKind::kMd5},
  };
  for (const Sha256Case& c : kCases) {
    SCOPED_TRACE(c.line);
    ListedDigest digest;
    std::string name;
    ListReading reading;
    ASSERT_EQ(Parse(c.line, &reading, &digest, &name), c.kind);
    if (c.kind != ListLineKind::kEntry) continue;
    EXPECT_EQ(name, "a");
    EXPECT_EQ(digest.kind, c.digest);
    ASSERT_EQ(digest.size, c.digest == DigestKind::kSha256 ? 32u : 16u);
    // Compares the first half of a SHA-256 digest; the size check above covers the rest only by
    // its length.
    EXPECT_EQ(std::string(digest.bytes, digest.bytes + 16), std::string(kDigest, kDigest + 16));
  }
}

// The other digests likewise: each by its tags or its length; where two
// digests are as long (64 digits: SHA-256 or BLAKE3; 128: SHA-512 or
// BLAKE2b), an untagged line is the run's digest if it is one of them, else
// the first of the table; a tag always decides.
TEST(ParseListLine, EveryDigestByTagOrLengthAndThePreferredOneWhereLengthsTie) {
  // Takes a count of bytes, not digits: kHex is repeated until there are enough digits, then cut.
  // hex(20) grows to 64 digits and is cut to 40, the length of a SHA-1 digest.
  auto hex = [](size_t bytes) {
    std::string text;
    while (text.size() < 2 * bytes) text += kHex;
    return text.substr(0, 2 * bytes);
  };
  // Shares its value with kMd5, so a row cannot ask for MD5 as the preferred digest. Improper rows
  // use it to fill `digest` too.
  const DigestKind kNone = DigestKind::kMd5;  // no preference
  struct Case {
    std::string line;
    DigestKind preferred;
    bool entry;
    DigestKind digest;
  };
  // A preference counts only if its length fits: 128 digits with SHA-256 preferred still give
  // SHA-512, and 64 digits with BLAKE2b preferred give SHA-256. With a tag the length must match
  // it, so BLAKE3 with 128 digits is improper.
  const Case kCases[] = {
      {hex(20) + "  a", kNone, true, DigestKind::kSha1},
      {"SHA1 (a) = " + hex(20), kNone, true, DigestKind::kSha1},
      {"SHA1(a)= " + hex(20), kNone, true, DigestKind::kSha1},
      {hex(48) + "  a", kNone, true, DigestKind::kSha384},
      {"SHA384 (a) = " + hex(48), kNone, true, DigestKind::kSha384},
      {"SHA2-384(a)= " + hex(48), kNone, true, DigestKind::kSha384},
      {hex(64) + "  a", kNone, true, DigestKind::kSha512},
      {hex(64) + "  a", DigestKind::kBlake2b, true, DigestKind::kBlake2b},
      {hex(64) + "  a", DigestKind::kSha256, true, DigestKind::kSha512},
      {"SHA512 (a) = " + hex(64), DigestKind::kBlake2b, true, DigestKind::kSha512},
      {"SHA2-512(a)= " + hex(64), kNone, true, DigestKind::kSha512},
      {"BLAKE2b (a) = " + hex(64), kNone, true, DigestKind::kBlake2b},
      {"BLAKE2B-512(a)= " + hex(64), kNone, true, DigestKind::kBlake2b},
      {hex(32) + "  a", kNone, true, DigestKind::kSha256},
      {hex(32) + "  a", DigestKind::kBlake3, true, DigestKind::kBlake3},
      {hex(32) + "  a", DigestKind::kBlake2b, true, DigestKind::kSha256},
      {"BLAKE3 (a) = " + hex(32), kNone, true, DigestKind::kBlake3},
      {"SHA256 (a) = " + hex(32), DigestKind::kBlake3, true, DigestKind::kSha256},
      {"BLAKE3 (a) = " + hex(64), kNone, false, kNone},
      {"BLAKE2b (a) = " + hex(32), kNone, false, kNone},
      {"SHA1 (a) = " + hex(16), kNone, false, kNone},
      {"SHA2-384(a)= " + hex(64), kNone, false, kNone},
      {hex(24) + "  a", kNone, false, kNone},
  };
  for (const Case& c : kCases) {
    // The same line occurs with several preferences, so the trace names the preference as well.
    SCOPED_TRACE(c.line + " preferring " + AlgorithmOf(c.preferred).title);
    ListedDigest digest;
    std::string name;
    ListReading reading;
    // Without a preference the field stays as ListReading sets it up.
    if (c.preferred != kNone) reading.preferred = &AlgorithmOf(c.preferred);
    ASSERT_EQ(Parse(c.line, &reading, &digest, &name),
              c.entry ? ListLineKind::kEntry : ListLineKind::kImproper);
    if (!c.entry) continue;
    EXPECT_EQ(name, "a");
    EXPECT_EQ(digest.kind, c.digest);
    ASSERT_EQ(digest.size, AlgorithmOf(c.digest).size);
    EXPECT_EQ(std::string(digest.bytes, digest.bytes + 16), std::string(kDigest, kDigest + 16));
  }
}

// Every prefix of a valid line is a line too, and must be read only within
// its length: a copy on the heap lets AddressSanitizer see one byte too many.
TEST(ParseListLine, ReadsNoByteBeyondTheLine) {
  for (const LineCase& c : kLineCases) {
    // Runs up to and including the full length, so the whole line is tried as well as the empty
    // one.
    for (size_t length = 0; length <= c.line.size(); ++length) {
      // Holds exactly `length` bytes, with no terminator after them as a std::string would have.
      // At length 0 data() may be null, so the parser must cope with that too.
      std::vector<char> copy(c.line.begin(), c.line.begin() + length);
      ListedDigest digest;
      std::string name;
      ListReading reading;
      reading.firstLine = c.first;
      // The result is not looked at: many prefixes are improper, and only the memory touched
      // matters here.
      ParseListLine(copy.data(), copy.size(), &reading, &digest, &name);
    }
  }
}

// Cuts `stream` as if it arrived in reads of `chunk` bytes, which must be above 0 or the loop
// would not move on. If `overlong` is given, it gains one flag for each line returned, in the same
// order.
std::vector<std::string> Cut(const std::string& stream, size_t chunk,
                             std::vector<bool>* overlong = nullptr) {
  std::vector<std::string> lines;
  ListLineCutter cutter;
  for (size_t start = 0; start < stream.size(); start += chunk) {
    // Lives for one round only, so a line that spans pieces has to be kept by the cutter: in
    // pieces of 3, "two" arrives as "tw" and "o".
    std::string piece = stream.substr(start, chunk);
    size_t position = 0;
    // One piece may hold several lines, so Take is called until `position` reaches its end. Take
    // must move `position` on, or this would not end.
    while (position < piece.size()) {
      if (cutter.Take(piece.data(), piece.size(), &position)) {
        lines.push_back(cutter.Line());
        if (overlong) overlong->push_back(cutter.Overlong());
        // Comes after the line and its flag were read, and makes the cutter ready for the next
        // line.
        cutter.Clear();
      }
    }
  }
  // Yields a last line that no newline ended. After a final newline, or for an empty stream, there
  // must be none.
  if (cutter.Finish()) {
    lines.push_back(cutter.Line());
    if (overlong) overlong->push_back(cutter.Overlong());
  }
  return lines;
}

TEST(ListLineCutter, LinesWhateverTheChunks) {
  const std::string stream = "one\ntwo\r\n\n\nlast without end";
  // The "\r" stays, as the cutter splits at "\n" alone and the parser deals with the rest; each
  // bare newline gives an empty line.
  const std::vector<std::string> expected = {"one", "two\r", "", "", "last without end"};
  // From every byte apart to the whole stream at once, which is 27 bytes long.
  for (size_t chunk : {1, 2, 3, 5, 64}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Cut(stream, chunk), expected);
  }
  EXPECT_EQ(Cut("", 4), std::vector<std::string>{});
  // In pieces of 4 the newline arrives alone in the second piece, and must end "ends" without
  // adding an empty line.
  EXPECT_EQ(Cut("ends\n", 4), std::vector<std::string>{"ends"});
}

TEST(ListLineCutter, KeepsOnlyTheStartOfAnOverlongLine) {
  // Exactly at the limit, one byte past it, and far enough past it that the excess spans many
  // pieces.
  for (size_t extra : {0, 1, 100000}) {
    SCOPED_TRACE(extra);
    std::string longLine(kLongestListLine + extra, 'x');
    std::vector<bool> overlong;
    // The long line comes twice, once ended by a newline and once by the end of the stream, so
    // both ways of finishing a line are tried. "next" between them shows that neither text nor
    // flag is carried over.
    std::vector<std::string> lines = Cut(longLine + "\nnext\n" + longLine, 4096, &overlong);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), kLongestListLine);
    EXPECT_EQ(lines[1], "next");
    // A line of exactly kLongestListLine bytes is not overlong; the first byte beyond it makes it
    // so.
    EXPECT_EQ(overlong, (std::vector<bool>{extra > 0, false, extra > 0}));
  }
}

}  // namespace
