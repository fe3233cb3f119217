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

// A fresh directory that becomes the working directory for one test.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hashtally-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  }
  void TearDown() override {
    ASSERT_TRUE(SetCurrentDirectoryA(previous_));
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void MakeFile(const std::string& name, const std::string& content = "") {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  // Every name a search returns, directories marked with a trailing "/",
  // symbolic links with a trailing "@".
  static std::vector<std::string> Search(const char* spec) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA record;
    HANDLE search = FindFirstFileA(spec, &record);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      bool isDirectory = (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      bool isLink = (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      names.push_back(std::string(record.cFileName) + (isDirectory ? "/" : "") + (isLink ? "@" : ""));
    } while (FindNextFileA(search, &record));
    FindClose(search);
    return names;
  }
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

TEST_F(ScratchDir, FullPathNameTable) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  struct Case {
    std::string path, expected, finalComponent;  // "-" for no final component
  } cases[] = {
      {"x", here + "/x", "x"},
      {"sub/x", here + "/sub/x", "x"},
      {"./x", here + "/x", "x"},
      {"sub/../x", here + "/x", "x"},
      {"../x", here.substr(0, here.rfind('/')) + "/x", "x"},
      {"/a//b///c", "/a/b/c", "c"},
      {"/a/./b/.", "/a/b", "b"},
      {"/a/b/", "/a/b/", "-"},
      {"/..", "/", "-"},
      {"/../../x", "/x", "x"},
      {".", here, here.substr(here.rfind('/') + 1)},
      {"/dir/*dummy", "/dir/*dummy", "*dummy"},
  };
  for (const Case& c : cases) {
    char buffer[512];
    char* finalComponent = nullptr;
    DWORD length = GetFullPathNameA(c.path.c_str(), sizeof buffer, buffer, &finalComponent);
    ASSERT_EQ(length, c.expected.size()) << c.path;
    EXPECT_EQ(std::string(buffer), c.expected) << c.path;
    if (c.finalComponent == "-") {
      EXPECT_EQ(finalComponent, nullptr) << c.path;
    } else {
      ASSERT_NE(finalComponent, nullptr) << c.path;
      EXPECT_EQ(std::string(finalComponent), c.finalComponent) << c.path;
    }
  }
}

TEST_F(ScratchDir, RelativePathsFollowTheDirectoryLastEntered) {
  ASSERT_EQ(mkdir("real", 0755), 0);
  ASSERT_EQ(mkdir("real/inner", 0755), 0);
  ASSERT_EQ(symlink("real/inner", "link"), 0);
  char buffer[512];
  char* finalComponent;
  struct Step {
    std::string enter, expected;  // expected resolution of "x" afterwards
  } steps[] = {
      {dir_ + "/link", dir_ + "/link/x"},    // as named, like Windows
      {"..", dir_ + "/real/x"},              // relative: read back from the system
      {dir_ + "/link/..", dir_ + "/real/x"}, // ".." through a link: the physical parent
      {dir_ + "//real/inner/", dir_ + "/real/inner/x"},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(SetCurrentDirectoryA(step.enter.c_str())) << step.enter;
    ASSERT_GT(GetFullPathNameA("x", sizeof buffer, buffer, &finalComponent), 0u);
    EXPECT_EQ(std::string(buffer), step.expected) << step.enter;
  }
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  ASSERT_GT(GetFullPathNameA("x", sizeof buffer, buffer, &finalComponent), 0u);
  EXPECT_EQ(std::string(buffer), dir_ + "/real/inner/x");
}

TEST(FullPathName, TooLongReturnsNeededSizeAndWritesNothing) {
  std::string path = "/" + std::string(600, 'a');
  char buffer[512 + 16];
  std::memset(buffer, '#', sizeof buffer);
  char* finalComponent = nullptr;
  DWORD needed = GetFullPathNameA(path.c_str(), 512, buffer, &finalComponent);
  EXPECT_EQ(needed, path.size() + 1);
  for (char c : buffer) ASSERT_EQ(c, '#');
  // Exactly 511 characters fit; 512 do not.
  EXPECT_EQ(GetFullPathNameA(path.substr(0, 511).c_str(), 512, buffer, &finalComponent), 511u);
  EXPECT_EQ(GetFullPathNameA(path.substr(0, 512).c_str(), 512, buffer, &finalComponent), 513u);
}

TEST_F(ScratchDir, SearchIsSortedAndListsHiddenFilesAndDirectories) {
  for (const char* name : {"b", "a", ".hidden", "B", "a.txt", "c.TXT"}) MakeFile(name);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(symlink("sub", "linkdir"), 0);
  ASSERT_EQ(symlink("a", "linkfile"), 0);
  std::vector<std::string> all = {"./", "../", ".hidden", "B", "a", "a.txt", "b", "c.TXT",
                                  "dangling@", "linkdir/@", "linkfile@", "sub/"};
  EXPECT_EQ(Search("*"), all);
  EXPECT_EQ(Search("*.*"), all);
  EXPECT_EQ(Search((dir_ + "/*").c_str()), all);
  EXPECT_EQ(Search("*.txt"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Search("?"), (std::vector<std::string>{"./", "B", "a", "b"}));
  EXPECT_EQ(Search("s*"), std::vector<std::string>{"sub/"});
  EXPECT_EQ(Search("a.txt"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Search("sub"), std::vector<std::string>{"sub/"});
  EXPECT_EQ(Search("dangling"), std::vector<std::string>{"dangling"});
  EXPECT_TRUE(Search("nothing*").empty());
  EXPECT_TRUE(Search("missing").empty());
  EXPECT_TRUE(Search("nodir/*").empty());
  EXPECT_TRUE(Search("sub/").empty());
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

// With start/tosub -> ../other/sub, "start/tosub/.." is start, as
// GetFullPathNameA resolves it, and not other, where the kernel would go.
TEST_F(ScratchDir, SearchStepsUpLexicallyThroughALink) {
  for (const char* directory : {"start", "other", "other/sub"}) ASSERT_EQ(mkdir(directory, 0755), 0);
  MakeFile("start/a");
  MakeFile("other/b");
  ASSERT_EQ(symlink("../other/sub", "start/tosub"), 0);
  EXPECT_EQ(Search("start/tosub/../*"), (std::vector<std::string>{"./", "../", "a", "tosub/@"}));
  EXPECT_EQ(Search("start/tosub/../a"), std::vector<std::string>{"a"});
  EXPECT_TRUE(Search("start/tosub/../b").empty());
  EXPECT_EQ(Search((dir_ + "/start/tosub/../../start/?").c_str()), (std::vector<std::string>{"./", "a"}));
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

TEST_F(ScratchDir, CurrentDirectoryRoundTripAndTooSmallBuffer) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  char buffer[512];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  ASSERT_EQ(length, dir_.size());
  EXPECT_EQ(std::string(buffer), dir_);
  EXPECT_EQ(GetCurrentDirectoryA(static_cast<DWORD>(dir_.size()), buffer), dir_.size() + 1);
  EXPECT_TRUE(SetCurrentDirectoryA("sub"));
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  ASSERT_GT(GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(std::string(buffer), dir_ + "/sub");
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

// The names a search in a held directory returns, in order.
std::vector<std::string> NamesIn(HostDirectory directory, const char* pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA record;
  HANDLE search = HostFindFirstIn(directory, pattern, &record);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(record.cFileName);
  } while (HostFindNext(search, &record));
  HostFindClose(search);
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
  DWORD length = HostDirectoryPath("link", sizeof path, path);
  char resolved[4096];
  ASSERT_NE(realpath(dir_.c_str(), resolved), nullptr);  // /tmp may itself be a link
  std::string expected = std::string(resolved) + "/real";
  EXPECT_EQ(std::string(path, length), expected);
  EXPECT_EQ(HostDirectoryPath("missing", sizeof path, path), 0u);
  EXPECT_GE(HostDirectoryPath("link", 4, path), expected.size() + 1);
}

// The threads that read directories ahead of the walk: once begun they read
// what they are given, and at the end give back every directory they held.
// Directories opened for the walk's HeldPath, counted.
unsigned pathOpens = 0;
HostDirectory CountedOpen(HostDirectory parent, const char* name) {
  ++pathOpens;
  return HostOpenDirectory(parent, name);
}

// The names found in `directory`, directories marked with a trailing "/".
std::vector<std::string> NamesIn(HostDirectory directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA record;
  HANDLE search = HostFindFirstIn(directory, "*", &record);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    bool isDirectory = (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    names.push_back(std::string(record.cFileName) + (isDirectory ? "/" : ""));
  } while (HostFindNext(search, &record));
  HostFindClose(search);
  return names;
}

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
void ReadsThatLookSlow(bool waiting) {
  for (int read = 0; read < 10; ++read) {
    DirectoryReadTimer timer;
    if (waiting) {
      usleep(9000);
    } else {
      uint32_t start = HostMilliseconds();
      while (HostMilliseconds() - start < 9) {
      }
    }
    timer.Stop();
    ReadAheadNoteRead(timer, 1);
  }
}

void BeginReadingAhead() { ReadsThatLookSlow(true); }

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
  // A sanitizer's runtime may start a thread of its own meanwhile.
  ReadsThatLookSlow(false);
  EXPECT_LT(Threads(), threadsBefore + kDirectoryReaders);

  HostDirectory directory = HostOpenDirectory(nullptr, root.c_str());
  ASSERT_NE(directory, nullptr);
  ReadAheadOf(directory, "", names);  // not begun: nothing is queued
  BeginReadingAhead();
  EXPECT_GE(Threads(), threadsBefore + kDirectoryReaders);
  for (int round = 0; round < 3; ++round) ReadAheadOf(directory, "", names);
  HostReleaseDirectory(directory);
  StopReadingAhead();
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
