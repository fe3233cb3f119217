// The POSIX host calls, checked against a scratch directory, and the threads
// that read directories ahead through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/io_budget.h"
#include "walk/held_path.h"
#include "walk/read_ahead.h"
#include "host/host.h"
#include "host/host_posix.h"

namespace {

// The entries `spec` matches in `directory`, in order, each name followed by
// the mark of its kind: "/" a directory, "/@" a link to one, "?" anything
// other than a regular file.
std::vector<std::string> Marked(HostDirectory directory, const char* spec) {
  static const char* const kMarks[] = {"", "/", "/@", "?"};
  std::vector<std::string> names;
  HostEntries entries;
  if (!HostReadDirectory(directory, spec, &entries)) return names;
  for (const HostEntries::Entry& entry : entries.entries) {
    names.push_back(std::string(entries.NameOf(entry)) + kMarks[static_cast<int>(entry.kind)]);
  }
  return names;
}

// A fresh directory that becomes the working directory for one test.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hashtally-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(previous_), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void MakeFile(const std::string& name, const std::string& content = "") {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  // Every name a read from the working directory returns, marked with its
  // kind.
  static std::vector<std::string> Search(const char* spec) { return Marked(nullptr, spec); }
  std::string dir_;
  char previous_[4096];
};

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

void ExpectMatches(std::initializer_list<MatchCase> cases) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(HostWildcardMatch(c.pattern, c.name), c.matches)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

TEST(WildcardMatch, Table) {
  ExpectMatches({
      {"*", "a", true},          {"*", ".hidden", true},     {"*", ".", true},
      {"*", "", true},           {"?", "", false},           {"?", "a", true},
      {"?", "ab", false},        {"??", "ab", true},         {"a?c", "abc", true},
      {"a?c", "ac", false},      {"*.txt", "a.txt", true},   {"*.txt", "a.txtx", false},
      {"*.txt", ".txt", true},   {"*.txt", "a.TXT", false},  {"A*", "abc", false},
      {"*.*", "noext", true},    {"*.*", "a.b.c", true},     {"*.*", ".profile", true},
      {"a.*", "a", true},        {"a.*", "a.c", true},       {"a.*", "ab", false},
      {"*a*b", "xaxxb", true},   {"*a*b", "xaxxbc", false},  {"**", "x", true},
      {"a*b*c", "abbbc", true},  {"a*b*c", "acb", false},    {"name", "name", true},
      {"name", "nam", false},    {"", "", true},             {"", "a", false},
      {"*?", "", false},         {"*?", "z", true},          {"\\*", "\\x", true},
  });
}

// Found by fuzzing: a "*" in the name was taken as the pattern's own "*"
// literally, so "*" missed names such as "*x" and a directory listing lost them.
TEST(WildcardMatch, StarInTheNameStillMeetsAWildcard) {
  ExpectMatches({
      {"*", "*x", true},   {"*", "*.a", true}, {"a*", "a*b", true}, {"*.*", "*", true},
      {"*b", "*ab", true}, {"?*", "**x", true}, {"*", "*", true},   {"x*", "*x", false},
  });
}

// Full paths are made from the text alone: ".." takes out the component
// before it whatever that is, and a path of any length is made whole.
TEST(FullPath, Table) {
  const std::string here = "/home/user/work";
  const std::string longName(600, 'a');
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"x", here + "/x"},
      {"sub/x", here + "/sub/x"},
      {"./x", here + "/x"},
      {"sub/../x", here + "/x"},
      {"../x", "/home/user/x"},
      {"../../../../x", "/x"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"sub//", here + "/sub/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {".", here},
      {"./", here + "/"},
      {"/dir/*dummy", "/dir/*dummy"},
      {longName + "/..dummy", here + "/" + longName + "/..dummy"},
  };
  for (const Case& c : cases) {
    std::string full;
    ASSERT_TRUE(HostFullPath(here, c.path.c_str(), &full)) << c.path;
    EXPECT_EQ(full, c.expected) << c.path;
  }
}

// Each entry's kind: a regular file's from the directory alone, a link's
// from where it leads. A name without wildcards is looked up by itself, with
// the kind a read of the whole directory gives it.
TEST_F(ScratchDir, SearchIsSortedAndListsHiddenFilesAndDirectories) {
  for (const char* name : {"b", "a", ".hidden", "B", "a.txt", "c.TXT"}) MakeFile(name);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(symlink("sub", "linkdir"), 0);
  ASSERT_EQ(symlink("a", "linkfile"), 0);
  std::vector<std::string> all = {"./", "../", ".hidden", "B",     "a",         "a.txt",
                                  "b",  "c.TXT", "dangling?", "fifo?", "linkdir/@", "linkfile?", "sub/"};
  EXPECT_EQ(Search("*"), all);
  EXPECT_EQ(Search("*.*"), all);
  EXPECT_EQ(Search((dir_ + "/*").c_str()), all);
  EXPECT_EQ(Search("*.txt"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Search("?"), (std::vector<std::string>{"./", "B", "a", "b"}));
  EXPECT_EQ(Search("s*"), std::vector<std::string>{"sub/"});
  for (const std::string& marked : all) {
    std::string name = marked.substr(0, marked.find_first_of("/?"));
    EXPECT_EQ(Search(name.c_str()), std::vector<std::string>{marked}) << name;
  }
  EXPECT_EQ(Search("sub/../a.txt"), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(Search("nothing*").empty());
  EXPECT_TRUE(Search("missing").empty());
  EXPECT_TRUE(Search("nodir/*").empty());
  EXPECT_TRUE(Search("sub/").empty());
  EXPECT_TRUE(Search(std::string(kHostPathLimit, '*').c_str()).empty());
  EXPECT_EQ(Search(std::string(kHostPathLimit - 1, '*').c_str()), all);
}

// Enough names for the search to sort them a byte at a time: bytes above
// 0x7f, names that are prefixes of others, and a group alike in their first
// 20 bytes, where the sort goes on by comparison.
TEST_F(ScratchDir, ALargeDirectoryIsSortedByItsNamesBytes) {
  const char kBytes[] = {'a', 'b', 'B', '.', '-', '0', '1', '\x80', '\xe9', '\xff'};
  std::vector<std::string> names;
  uint32_t seed = 12345;
  auto random = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (int i = 0; i < 1500; ++i) {
    std::string name = i % 4 == 0 ? std::string(20, 'p') : "";
    for (uint32_t n = 1 + random(8); n > 0; --n) name += kBytes[random(sizeof kBytes)];
    if (name != "." && name != "..") names.push_back(name);
  }
  for (size_t n = 1; n <= 30; ++n) names.push_back(std::string(n, 'x'));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) MakeFile(name);
  std::vector<std::string> found;
  for (const std::string& name : Search("*")) {
    if (name != "./" && name != "../") found.push_back(name);
  }
  EXPECT_EQ(found, names);
}

TEST_F(ScratchDir, OnlyRegularFilesOpenAndAFifoDoesNotHang) {
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  MakeFile("plain", "x");
  for (const char* name : {"fifo", "sub", "missing", "/dev/null"}) {
    EXPECT_EQ(HostOpenFile(nullptr, name), kNoFile) << name;
  }
  HostFile file = HostOpenFile(nullptr, "plain");
  ASSERT_NE(file, kNoFile);
  HostCloseFile(file);
}

TEST_F(ScratchDir, ReadsDeliverWholeBlocksUntilTheEnd) {
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  MakeFile("data", content);
  HostFile file = HostOpenFile(nullptr, "data");
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(HostFileSize(file), content.size());
  // Mixed request sizes, one larger than any internal buffer: each read is
  // whole until the file runs out.
  std::string readBack;
  std::vector<char> block(200000);
  uint32_t got;
  for (uint32_t request : {16384u, 100u, 200000u, 16384u, 16384u, 16384u, 16384u, 16384u, 16384u}) {
    ASSERT_TRUE(HostReadFile(file, block.data(), request, &got));
    EXPECT_EQ(got, std::min<size_t>(request, content.size() - readBack.size()));
    readBack.append(block.data(), got);
  }
  ASSERT_TRUE(HostReadFile(file, block.data(), 16384, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(readBack == content) << "content differs";
  HostCloseFile(file);
}

TEST_F(ScratchDir, SizeOfALargeSparseFile) {
  int fd = open("sparse", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t{5} << 30) + 3), 0);
  close(fd);
  HostFile file = HostOpenFile(nullptr, "sparse");
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(HostFileSize(file), (uint64_t{5} << 30) + 3);
  HostCloseFile(file);
}

// The working directory as the kernel names it, entered through a link too.
TEST_F(ScratchDir, WorkingDirectoryIsTheKernelsPath) {
  ASSERT_EQ(mkdir("real", 0755), 0);
  ASSERT_EQ(symlink("real", "link"), 0);
  char resolved[4096];
  ASSERT_NE(realpath(dir_.c_str(), resolved), nullptr);  // /tmp may itself be a link
  std::string path;
  ASSERT_TRUE(HostWorkingDirectory(&path));
  EXPECT_EQ(path, resolved);
  ASSERT_EQ(chdir("link"), 0);
  ASSERT_TRUE(HostWorkingDirectory(&path));
  EXPECT_EQ(path, std::string(resolved) + "/real");
}

TEST(Environment, NamesCompareWithoutCase) {
  ASSERT_EQ(setenv("hAsHtAlLy_PrObE", "", 1), 0);
  EXPECT_TRUE(HostEnvironmentHas("HASHTALLY_PROBE"));
  EXPECT_TRUE(HostEnvironmentHas("hashtally_probe"));
  EXPECT_FALSE(HostEnvironmentHas("HASHTALLY_PROB"));
  EXPECT_FALSE(HostEnvironmentHas("HASHTALLY_PROBE_"));
  unsetenv("hAsHtAlLy_PrObE");
  EXPECT_FALSE(HostEnvironmentHas("HASHTALLY_PROBE"));
}

TEST(Clock, AdvancesInMilliseconds) {
  uint32_t first = HostMilliseconds();
  usleep(20000);
  uint32_t elapsed = HostMilliseconds() - first;
  EXPECT_GE(elapsed, 19u);
}

// The descriptors left under the soft limit, and an open refused for lack of
// one told apart from a file that is not there.
TEST_F(ScratchDir, FileHandlesFollowTheSoftLimit) {
  MakeFile("file", "data");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = {64, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  size_t free = HostFreeFileHandles();
  EXPECT_GT(free, 0u);
  EXPECT_LT(free, 64u);
  int extra = open("/dev/null", O_RDONLY);
  EXPECT_EQ(HostFreeFileHandles(), free - 1);

  std::vector<HostFile> files;
  for (HostFile file; (file = HostOpenFile(nullptr, "file")) != kNoFile;) {
    files.push_back(file);
  }
  EXPECT_TRUE(HostOutOfResources());
  EXPECT_EQ(files.size(), free - 1);
  HostCloseFile(files.back());
  files.pop_back();
  EXPECT_EQ(HostOpenFile(nullptr, "missing"), kNoFile);
  EXPECT_FALSE(HostOutOfResources());

  for (HostFile file : files) HostCloseFile(file);
  close(extra);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// The names a read of a held directory returns, in order.
std::vector<std::string> NamesIn(HostDirectory directory, const char* pattern) {
  std::vector<std::string> names;
  HostEntries entries;
  if (!HostReadDirectory(directory, pattern, &entries)) return names;
  for (const HostEntries::Entry& entry : entries.entries) names.push_back(entries.NameOf(entry));
  return names;
}

size_t OpenDescriptors() {
  size_t count = 0;
  for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return count;
}

// A held directory is the directory, not its path: renamed, it is still
// searched and its files opened; removed, it can no longer be read.
TEST_F(ScratchDir, AHeldDirectoryFollowsItsDirectoryNotItsPath) {
  ASSERT_EQ(mkdir("held", 0755), 0);
  MakeFile("held/f1", "one");
  MakeFile("held/f2", "two");
  size_t before = OpenDescriptors();
  HostDirectory held = HostOpenDirectory(nullptr, "held");
  ASSERT_NE(held, nullptr);
  HostDirectory child = HostOpenDirectory(held, "f1");
  EXPECT_EQ(child, nullptr);  // a file is no directory to enter
  EXPECT_EQ(HostOpenDirectory(nullptr, ""), nullptr);

  ASSERT_EQ(rename("held", "moved"), 0);
  EXPECT_EQ(NamesIn(held, "*"), (std::vector<std::string>{".", "..", "f1", "f2"}));
  EXPECT_EQ(NamesIn(held, "f2"), std::vector<std::string>{"f2"});
  HostFile file = HostOpenFile(held, "f2");
  ASSERT_NE(file, kNoFile);
  char data[8];
  uint32_t got = 0;
  EXPECT_TRUE(HostReadFile(file, data, sizeof data, &got));
  EXPECT_EQ(std::string(data, got), "two");
  HostCloseFile(file);

  // Two holds: the directory stays open until the last is given back.
  EXPECT_EQ(HostHoldDirectory(held), held);
  HostReleaseDirectory(held);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ASSERT_EQ(std::system("rm -rf moved"), 0);
  EXPECT_TRUE(NamesIn(held, "*").empty());
  HostReleaseDirectory(held);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ScratchDir, DirectoryPathIsTheWorkingDirectoryItWouldBe) {
  ASSERT_EQ(mkdir("real", 0755), 0);
  ASSERT_EQ(symlink("real", "link"), 0);
  char path[512];
  size_t length = HostDirectoryPath("link", path, sizeof path);
  char resolved[4096];
  ASSERT_NE(realpath(dir_.c_str(), resolved), nullptr);  // /tmp may itself be a link
  std::string expected = std::string(resolved) + "/real";
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(std::string(path), expected);
  EXPECT_EQ(HostDirectoryPath("missing", path, sizeof path), 0u);
  std::memset(path, '#', sizeof path);
  EXPECT_EQ(HostDirectoryPath("link", path, 4), expected.size());
  EXPECT_EQ(path[0], '#');  // what does not fit is not written
}

// The threads that read directories ahead of the walk: once begun they read
// what they are given, and at the end give back every directory they held.
// Directories opened for the walk's HeldPath, counted.
unsigned pathOpens = 0;
HostDirectory OpenCounted(void*, HostDirectory parent, const char* name) {
  ++pathOpens;
  return HostOpenDirectory(parent, name);
}
const DirectoryOpener CountedOpen = {OpenCounted, nullptr};

// The names found in `directory`, directories marked with a trailing "/".
std::vector<std::string> NamesIn(HostDirectory directory) { return Marked(directory, "*"); }

TEST_F(ScratchDir, AHeldPathKeepsItsShareAndOpensAgainWhatItGaveBack) {
  ASSERT_EQ(std::system("mkdir -p d1/d2/d3/d4/d5 && touch d1/d2/f2 d1/d2/d3/d4/d5/f5"), 0);
  for (size_t share : {1, 2, 4}) {
    SCOPED_TRACE(share);
    std::string top = dir_ + "/";
    HeldPath path(top.c_str(), Held(HostOpenDirectory(nullptr, top.c_str())), share, CountedOpen);
    pathOpens = 0;
    for (const char* name : {"d1", "d2", "d3", "d4", "d5"}) {
      HostDirectory parent = path.Deepest();
      ASSERT_NE(parent, nullptr) << name;
      path.Enter(name, Held(HostOpenDirectory(parent, name)));
      EXPECT_LE(path.HandlesHeld(), share);
    }
    EXPECT_EQ(pathOpens, 0u);  // the deepest stays held on the way down
    EXPECT_EQ(NamesIn(path.Deepest()), (std::vector<std::string>{"./", "../", "f5"}));
    for (int up = 0; up < 3; ++up) path.Leave();  // back in d2
    EXPECT_EQ(NamesIn(path.Deepest()), (std::vector<std::string>{"./", "../", "d3/", "f2"}));
    EXPECT_LE(path.HandlesHeld(), share);
    EXPECT_EQ(pathOpens > 0, share < 3);  // d2 was given back only below a share of 3
  }
}

TEST_F(ScratchDir, AHeldPathWhoseDirectoryWentAwayCannotBeOpenedAgain) {
  ASSERT_EQ(std::system("mkdir -p a/b/c"), 0);
  std::string top = dir_ + "/";
  HeldPath path(top.c_str(), Held(HostOpenDirectory(nullptr, top.c_str())), 1, CountedOpen);
  path.Enter("a", Held(HostOpenDirectory(path.Deepest(), "a")));
  path.Enter("b", Held(HostOpenDirectory(path.Deepest(), "b")));
  path.Enter("c", Held(HostOpenDirectory(path.Deepest(), "c")));
  path.Leave();  // in b, given back
  ASSERT_EQ(std::system("rm -r a"), 0);
  EXPECT_EQ(path.Deepest(), nullptr);
}

// A want of handles, met while a directory is opened again: everything the
// path will give back is given back first.
HeldPath* wanting = nullptr;
HostDirectory OpenWanting(void*, HostDirectory parent, const char* name) {
  while (wanting->GiveBackOne()) {
  }
  return HostOpenDirectory(parent, name);
}

// Handles are given back highest first, never the one the walk is in nor the
// one a directory below is being opened again from.
TEST_F(ScratchDir, AHeldPathGivesBackEveryHandleButThoseInUse) {
  ASSERT_EQ(std::system("mkdir -p d1/d2/d3 && touch d1/d2/d3/f3"), 0);
  std::string top = dir_ + "/";
  HeldPath path(top.c_str(), Held(HostOpenDirectory(nullptr, top.c_str())), 4, {OpenWanting, nullptr});
  wanting = &path;
  for (const char* name : {"d1", "d2", "d3"}) {
    path.Enter(name, Held(HostOpenDirectory(path.Deepest(), name)));
  }
  size_t given = 0;
  while (path.GiveBackOne()) ++given;
  EXPECT_EQ(given, 3u);
  EXPECT_EQ(path.HandlesHeld(), 1u);
  EXPECT_EQ(NamesIn(path.Deepest()), (std::vector<std::string>{"./", "../", "f3"}));
  path.Leave();  // back in d2, opened again from the top, each open wanting handles
  EXPECT_EQ(NamesIn(path.Deepest()), (std::vector<std::string>{"./", "../", "d3/"}));
  wanting = nullptr;
}

size_t Threads() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// Directory reads of the walk, as slow as from the disk: a slow window and
// the reads that confirm it. A thread that waits (sleeps) as a read from the
// disk does, or one that only takes long as a preempted one does.
void ReadsThatLookSlow(ReadAhead* readAhead, bool waiting) {
  for (int read = 0; read < 10; ++read) {
    DirectoryReadTimer timer = readAhead->TimeRead();
    if (waiting) {
      usleep(9000);
    } else {
      uint32_t start = HostMilliseconds();
      while (HostMilliseconds() - start < 9) {
      }
    }
    timer.Stop();
    readAhead->NoteRead(timer, 1);
  }
}

// A slow window whose reads did not wait starts no reader; one whose reads
// waited starts them. The readers go on below what they are given, into
// d0/e/f and the others.
TEST(ReadAhead, ReadsWhatItIsGivenAndGivesEveryDirectoryBack) {
  char pattern[] = "/tmp/hashtally-ahead-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string root = pattern;
  std::string names;
  for (int i = 0; i < 300; ++i) {
    std::string name = "d" + std::to_string(i);
    ASSERT_EQ(mkdir((root + "/" + name).c_str(), 0755), 0);
    std::string deeper = "mkdir -p " + root + "/" + name + "/e/f";
    if (i % 10 == 0) {
      ASSERT_EQ(std::system(deeper.c_str()), 0);
    }
    names.append(name).push_back('\0');
  }
  names.append("missing").push_back('\0');  // gone by the time it is read
  size_t before = OpenDescriptors();
  size_t threadsBefore = Threads();
  ReadAhead readAhead;
  // A sanitizer's runtime may start a thread of its own meanwhile.
  ReadsThatLookSlow(&readAhead, false);
  EXPECT_LT(Threads(), threadsBefore + kDirectoryReaders);

  HostDirectory directory = HostOpenDirectory(nullptr, root.c_str());
  ASSERT_NE(directory, nullptr);
  readAhead.Of(directory, "", names);  // not begun: nothing is queued
  ReadsThatLookSlow(&readAhead, true);
  EXPECT_GE(Threads(), threadsBefore + kDirectoryReaders);
  for (int round = 0; round < 3; ++round) readAhead.Of(directory, "", names);
  HostReleaseDirectory(directory);
  readAhead.Stop();
  EXPECT_EQ(OpenDescriptors(), before);

  ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST(Threads, AThreadRunsItsBodyOnTheStackItAskedFor) {
  struct Seen {
    int value = 0;
    size_t stack = 0;
  } seen;
  HostThread thread = HostStartThread(
      [](void* raw) {
        Seen* seen = static_cast<Seen*>(raw);
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &seen->stack);
        pthread_attr_destroy(&attributes);
        seen->value = 42;
      },
      &seen, 256 * 1024);
  ASSERT_NE(thread, nullptr);
  HostJoinThread(thread);
  EXPECT_EQ(seen.value, 42);
  // Not the system's default of several megabytes (a sanitizer adds a little).
  EXPECT_GE(seen.stack, 256u * 1024);
  EXPECT_LT(seen.stack, 2u << 20);
}

}  // namespace
