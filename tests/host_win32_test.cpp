// The Windows host's own code, and the API behaviour the front end's checks
// are built on. Runs under Wine in the cross build.
#include <gtest/gtest.h>

#include <direct.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_win32.h"
#include "lists/audit_entries.h"

namespace {

// A fresh directory under the temporary folder that becomes the working
// directory for one test.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[512];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    ASSERT_TRUE(HostWorkingDirectory(&previous_));
    for (unsigned attempt = 0; dir_.empty(); ++attempt) {
      std::string candidate = std::string(temp) + "hashtally-host-" +
                              std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
      if (CreateDirectoryA(candidate.c_str(), nullptr)) dir_ = candidate;
      ASSERT_LT(attempt, 100u);
    }
    ASSERT_EQ(_chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(_chdir(previous_.c_str()), 0);
    HostEntries entries;
    std::string pattern = dir_ + kHostDirectorySuffix;
    if (HostReadDirectory(nullptr, pattern.c_str(), &entries)) {
      for (const HostEntries::Entry& entry : entries.entries) {
        std::string path = dir_ + "\\" + entries.NameOf(entry);
        if (entry.kind != HostEntryKind::kDirectory) {
          DeleteFileA(path.c_str());
        } else if (entries.NameOf(entry)[0] != '.') {
          RemoveDirectoryA(path.c_str());
        }
      }
    }
    EXPECT_TRUE(RemoveDirectoryA(dir_.c_str()));
  }
  static void MakeFile(const char* name, const std::string& content) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    ASSERT_EQ(written, content.size());
    CloseHandle(file);
  }
  std::string previous_;
  std::string dir_;
};

// How the file hasher opens a file.
HostFile OpenForHashing(const char* name) { return HostOpenFile(nullptr, name); }

TEST_F(ScratchDir, OpensDiskFilesAndNothingElse) {
  MakeFile("plain.txt", "hello\n");
  ASSERT_TRUE(CreateDirectoryA("sub", nullptr));

  HostFile file = OpenForHashing("plain.txt");
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(HostFileSize(file), 6u);
  HostCloseFile(file);

  const char* refused[] = {
      "nul",      // a device that every read would find empty
      "NUL",      // device names have no letter case
      "con.txt",  // the console, whatever the extension
      "sub",      // a directory
      ".",
      "missing",
  };
  for (const char* name : refused) {
    HostFile handle = OpenForHashing(name);
    EXPECT_EQ(handle, kNoFile) << name;
    HostCloseFile(handle);
  }
}

TEST_F(ScratchDir, ReadsToTheEndOfAFileInBlocks) {
  std::string content(40000, 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 256);
  MakeFile("data.bin", content);
  HostFile file = OpenForHashing("data.bin");
  ASSERT_NE(file, kNoFile);
  std::string read;
  char block[16384];
  uint32_t got;
  do {
    got = 12345;
    ASSERT_TRUE(HostReadFile(file, block, sizeof block, &got));
    read.append(block, got);
  } while (got != 0);
  EXPECT_EQ(read, content);
  HostCloseFile(file);
}

TEST(Environment, ExistenceWithAnyCaseAndEmptyValue) {
  ASSERT_TRUE(SetEnvironmentVariableA("HASHTALLY_TEST_EMPTY", ""));
  ASSERT_TRUE(SetEnvironmentVariableA("HASHTALLY_TEST_SET", "1"));
  ASSERT_TRUE(SetEnvironmentVariableA("HASHTALLY_TEST_GONE", nullptr));
  EXPECT_TRUE(HostEnvironmentHas("HASHTALLY_TEST_EMPTY"));
  EXPECT_TRUE(HostEnvironmentHas("hashtally_test_set"));
  EXPECT_FALSE(HostEnvironmentHas("HASHTALLY_TEST_GONE"));
  EXPECT_FALSE(HostEnvironmentHas("HASHTALLY_TEST"));
}

// The entries a read finds, sorted (the file system's order is its own),
// each name followed by "/" when it is a directory.
std::vector<std::string> Read(HostDirectory directory, const char* spec) {
  std::vector<std::string> names;
  HostEntries entries;
  if (!HostReadDirectory(directory, spec, &entries)) return names;
  for (const HostEntries::Entry& entry : entries.entries) {
    bool isDirectory = entry.kind == HostEntryKind::kDirectory;
    names.push_back(std::string(entries.NameOf(entry)) + (isDirectory ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A pattern matches regardless of case; a name is found as the file system
// spells it; a held directory is read by its path.
TEST_F(ScratchDir, ReadsEntriesWithTheirKinds) {
  MakeFile("a.txt", "a");
  MakeFile("B.TXT", "b");
  ASSERT_TRUE(CreateDirectoryA("sub", nullptr));
  EXPECT_EQ(Read(nullptr, "*.txt"), (std::vector<std::string>{"B.TXT", "a.txt"}));
  EXPECT_EQ(Read(nullptr, "b.txt"), std::vector<std::string>{"B.TXT"});
  EXPECT_EQ(Read(nullptr, "SUB"), std::vector<std::string>{"sub/"});
  EXPECT_TRUE(Read(nullptr, "missing*").empty());
  HostDirectory held = HostOpenDirectory(nullptr, dir_.c_str());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Read(held, "*"), (std::vector<std::string>{"../", "./", "B.TXT", "a.txt", "sub/"}));
  HostReleaseDirectory(held);
}

TEST_F(ScratchDir, WorkingDirectoryAndFullPaths) {
  std::string here;
  ASSERT_TRUE(HostWorkingDirectory(&here));
  std::string full;
  ASSERT_TRUE(HostFullPath(here, ".", &full));
  EXPECT_EQ(full, here);
  ASSERT_TRUE(HostFullPath(here, "sub/../x\\.\\y", &full));
  EXPECT_EQ(full, here + "\\x\\y");
  ASSERT_TRUE(HostFullPath(here, "sub\\", &full));
  EXPECT_EQ(full, here + "\\sub\\");
  char path[512];
  ASSERT_TRUE(CreateDirectoryA("sub", nullptr));
  EXPECT_EQ(HostDirectoryPath("sub\\", path, sizeof path), here.size() + 4);
  EXPECT_EQ(std::string(path), here + "\\sub");
  EXPECT_EQ(HostDirectoryPath("sub", path, 3), here.size() + 4);
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                  static_cast<int>(wide.size()));
  wide.resize(units > 0 ? static_cast<size_t>(units) : 0);
  return wide;
}

// A tree of directories of 50 characters below `top`, each with a file "f"
// that holds its own path, down past MAX_PATH; made and removed through the
// long form.
class DeepTree {
 public:
  DeepTree(const std::string& top, int levels) : top_(top) {
    std::string relative;
    for (int level = 0; level < levels; ++level) {
      relative += (level > 0 ? "\\" : "") + std::string(50, 'd');
      if (!CreateDirectoryW(LongPath(relative).c_str(), nullptr)) return;
      directories_.push_back(relative);
      HANDLE file = CreateFileW(LongPath(relative + "\\f").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) return;
      DWORD written = 0;
      WriteFile(file, relative.data(), static_cast<DWORD>(relative.size()), &written, nullptr);
      CloseHandle(file);
    }
  }
  ~DeepTree() {
    for (auto at = directories_.rbegin(); at != directories_.rend(); ++at) {
      DeleteFileW(LongPath(*at + "\\f").c_str());
      RemoveDirectoryW(LongPath(*at).c_str());
    }
  }
  // The directories made, from the top down, by their paths below it.
  const std::vector<std::string>& Directories() const { return directories_; }
  std::wstring LongPath(const std::string& relative) const {
    return L"\\\\?\\" + Wide(top_ + "\\" + relative);
  }

 private:
  std::string top_;
  std::vector<std::string> directories_;
};

std::string ReadAll(HANDLE file) {
  std::string read;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) read.append(block, got);
  return read;
}

// A name from the working directory is opened by its long form once its
// full path passes MAX_PATH, however short the name itself, and so is a
// directory; "." and ".." are resolved first, as the long form takes none.
TEST_F(ScratchDir, PathsPastMaxPathOpenInTheirLongForm) {
  DeepTree tree(dir_, 7);
  ASSERT_EQ(tree.Directories().size(), 7u);
  const std::string scratch = dir_.substr(dir_.rfind('\\') + 1);
  for (const std::string& directory : tree.Directories()) {
    const std::string name = directory + "\\f";
    const bool past = dir_.size() + 1 + name.size() >= MAX_PATH;
    EXPECT_EQ(host_win32::LongFormToOpen(nullptr, name.c_str()),
              past ? tree.LongPath(name) : std::wstring())
        << name.size();
    for (const std::string& spelling : {name, ".\\" + name, "..\\" + scratch + "\\" + name}) {
      HANDLE file = HostOpenFile(nullptr, spelling.c_str());
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << spelling.size();
      EXPECT_EQ(ReadAll(file), directory);
      CloseHandle(file);
    }
  }
  const std::string& deepest = tree.Directories().back();
  ASSERT_GE(deepest.size(), MAX_PATH);
  HostDirectory held = HostOpenDirectory(nullptr, deepest.c_str());
  ASSERT_NE(held, nullptr);
  HANDLE file = HostOpenFile(held, "f");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(file), deepest);
  CloseHandle(file);
  HostReleaseDirectory(held);
  char path[1024];
  EXPECT_EQ(HostDirectoryPath(deepest.c_str(), path, sizeof path), dir_.size() + 1 + deepest.size());
  EXPECT_EQ(std::string(path), dir_ + "\\" + deepest);
}

// `wide` in the ANSI code page; false when the code page has no character
// for some of it.
bool InCodePage(const wchar_t* wide, std::string* name) {
  BOOL lost = FALSE;
  BOOL* lostAt = GetACP() == CP_UTF8 ? nullptr : &lost;
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, lostAt);
  if (bytes <= 0 || lost) return false;
  name->assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, &(*name)[0], bytes, nullptr, lostAt);
  name->pop_back();
  return !lost;
}

// Names compare as NTFS compares them: every letter regardless of case, by
// the table of capitals and nothing else. The host's comparison of paths,
// its folding and the audit's comparison of listed names all agree. Pairs
// the machine's code page cannot spell are passed over.
TEST(NameCase, EveryLetterAsTheFileSystemComparesIt) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } cases[] = {
      {L"READ.ME", L"read.me", true},
      {L"CAF\u00C9.txt", L"caf\u00E9.txt", true},  // Latin-1 letters
      {L"\u00D6lbild\\\u00C6ON.txt", L"\u00F6lbild\\\u00E6on.txt", true},
      {L"\u0178\u0160", L"\u00FF\u0161", true},      // Latin Extended-A
      {L"\u0393\u0416", L"\u03B3\u0436", true},      // Greek, Cyrillic
      {L"ab\u00AD\\", L"ab\\\u00AD", false},  // a soft hyphen counts as a character
      {L"stra\u00DFe", L"STRASSE", false},     // no letter is two
      {L"\u00E6", L"a", false},
      {L"caf\u00E9", L"cafe", false},
  };
  size_t compared = 0;
  for (const Case& c : cases) {
    std::string a;
    std::string b;
    if (!InCodePage(c.a, &a) || !InCodePage(c.b, &b)) continue;
    ++compared;
    std::string foldedA;
    std::string foldedB;
    ASSERT_TRUE(HostFoldCase(a.c_str(), &foldedA));
    ASSERT_TRUE(HostFoldCase(b.c_str(), &foldedB));
    EXPECT_EQ(foldedA == foldedB, c.same) << a << " | " << b;
    EXPECT_EQ(SameListedName(a.c_str(), b.c_str()), c.same) << a << " | " << b;
    if (a.size() == b.size()) {
      EXPECT_EQ(HostPathsMatch(a.c_str(), b.c_str(), a.size()), c.same) << a << " | " << b;
    }
  }
  EXPECT_GE(compared, 3u);
  // Separators and dots keep their places in a folded name.
  std::string folded;
  ASSERT_TRUE(HostFoldCase("./a\\b.c/d", &folded));
  EXPECT_EQ(folded, "./A\\B.C/D");
}

// The cut of a long name in each kind of code page, named explicitly so that
// the machine's own code page does not matter. In 932 (Shift JIS) 0x82 is a
// lead byte, and also a valid trail byte: "\x82\x82" is one character.
TEST(NameCut, KeepsWholeCharactersOfTheCodePage) {
  const std::string a36(36, 'a');
  struct Case {
    UINT codePage;
    std::string name;
    size_t kept;
  } cases[] = {
      {932, a36 + "aaxxxx", 38},
      {932, a36 + "a\x82\xA0xxxx", 37},         // a lead byte at the cut keeps its trail byte
      {932, a36 + "\x82\xA0xxxx", 38},          // a character ends at the cut
      {932, a36 + "\x82\x82\x82\xA0xx", 38},     // byte 37 is a trail byte with a lead byte's value
      {932, a36 + "a\xB0\xB0xxx", 38},           // halfwidth katakana: one byte each
      {1252, a36 + "aa\xB0" "C-reading.txt", 38},  // every byte a character
      {1252, a36 + "a\x82\xA0xxxx", 38},
      {CP_UTF8, a36 + "a\xC3\xA9xxxx", 37},        // UTF-8 as the ANSI code page
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePageCharacterCut(c.codePage, c.name.c_str(), 38), c.kept)
        << "code page " << c.codePage << " name " << c.name;
  }
}

}  // namespace
