/*
 * Exercises a list of digest entries from three sides: which spellings of a path count as the same
 * name, lookup by name, and the taking of missing entries by digest. Both list tests keep one
 * order of calls: entries are added first, with their states where these matter, then an index is
 * built, and only then is the list queried.
 */
#include "lists/audit_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"

namespace {

struct Digest {
  unsigned char bytes[16];
};

Digest DigestOf(unsigned char value) {
  Digest digest{};
  // Digests made here differ in their last byte alone, so a comparison that stopped short of all
  // 16 bytes would confuse them.
  digest.bytes[15] = value;
  return digest;
}

TEST(SameListedName, NamesCompareAsPaths) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Separators of either kind match, and empty or "." components and a trailing separator drop
  // out, but ".." is kept: "d1/../one" is not "one". A leading separator counts, so "/x" differs
  // from "x".
  const Case cases[] = {
      {"a/b.txt", "a/b.txt", true},   {"a\\b.txt", "a/b.txt", true}, {"./a/b.txt", "a/b.txt", true},
      {".\\.\\a\\b", "a/b", true},    {"a/b.txt", "a/b.tx", false},
      {"A/B.txt", "a/b.TXT", kHostNamesIgnoreCase},  // as the file system names files
      {"./", "", false},              {"../a", "a", false},          {".a", "a", false},
      {".//two", "two", true},        {"d1//one", "d1/one", true},   {"d1/./one", "d1/one", true},
      {"d1/.", "d1", true},           {"/abs//x", "/abs/x", true},   {"/x", "x", false},
      {"d1/../one", "one", false},    {"a/..b", "a/b", false},       {"d1/.one", "d1/one", false},
      {"a/", "a", true},              {"/", "/", true},              {"/a//", "/a", true},
      {"a/.", "a", true},             {".", "", false},              {"a/..", "a/..", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameListedName(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(SameListedName(c.b, c.a), c.same) << c.b << " | " << c.a;
    // The key a name is found by agrees.
    EXPECT_EQ(ListedNameKey(c.a) == ListedNameKey(c.b), c.same) << c.a << " | " << c.b;
  }
}

// More entries than one block of records holds: each comes back in list
// order and is found by its name in either spelling.
TEST(AuditEntries, ListOrderAcrossBlocksAndLookUpByName) {
  AuditEntries entries;
  const size_t count = 40000;  // records of about 40 bytes: two blocks
  for (size_t i = 0; i < count; ++i) {
    // The cast wraps at 256, so digests repeat (entry 256 has that of entry 0) while names stay
    // unique.
    entries.Add(DigestKind::kMd5, DigestOf(static_cast<unsigned char>(i)).bytes, "dir\\name" + std::to_string(i));
  }
  entries.IndexNames();
  size_t seen = 0;
  for (AuditEntries::Ref e = entries.First(); e != entries.End(); e = entries.Next(e), ++seen) {
    ASSERT_EQ(std::string(entries.Name(e)), "dir\\name" + std::to_string(seen));
    ASSERT_EQ(entries.Digest(e)[15], static_cast<unsigned char>(seen));
  }
  EXPECT_EQ(seen, count);
  EXPECT_TRUE(entries.Lists("dir/name0"));
  EXPECT_TRUE(entries.Lists("./dir/name39999"));
  // The last name added ends in 39999, so this is the first one past the list.
  EXPECT_FALSE(entries.Lists("dir/name40000"));
  EXPECT_FALSE(entries.Lists("name1"));
  EXPECT_EQ(entries.Lists("DIR/Name0"), kHostNamesIgnoreCase);
}

// Missing entries are taken by digest, the first in list order first, each
// once; checked ones never.
TEST(AuditEntries, MissingEntriesTakenInListOrder) {
  AuditEntries entries;
  std::vector<AuditEntries::Ref> refs;
  const unsigned char digests[] = {7, 3, 7, 7, 3, 9};
  const EntryState states[] = {EntryState::kMissing, EntryState::kMissing, EntryState::kChecked,
                               EntryState::kMissing, EntryState::kMissing, EntryState::kMissing};
  for (size_t i = 0; i < 6; ++i) {
    refs.push_back(entries.Add(DigestKind::kMd5, DigestOf(digests[i]).bytes, "e" + std::to_string(i)));
    entries.SetState(refs.back(), states[i]);
  }
  entries.IndexMissing();
  EXPECT_EQ(entries.MissingLeft(), 5u);
  struct Take {
    unsigned char digest;
    int expected;  // index into refs, -1: none left
  };
  // Digest 7 stands at 0, 2 and 3, but 2 is checked: the takes give 0, then 3, then none.
  const Take takes[] = {{7, 0}, {3, 1}, {7, 3}, {7, -1}, {3, 4}, {3, -1}, {1, -1}, {9, 5}};
  for (const Take& take : takes) {
    AuditEntries::Ref taken = 0;
    bool found = entries.TakeMissing(DigestKind::kMd5, DigestOf(take.digest).bytes, &taken);
    // Must stop the test on a mismatch: an unexpected find would go on to index refs with -1.
    ASSERT_EQ(found, take.expected >= 0) << int{take.digest};
    if (found) {
      EXPECT_EQ(taken, refs[take.expected]);
      EXPECT_EQ(entries.State(taken), EntryState::kMoved);
    }
  }
  EXPECT_EQ(entries.MissingLeft(), 0u);
  EXPECT_EQ(entries.State(refs[2]), EntryState::kChecked);
}

}  // namespace
