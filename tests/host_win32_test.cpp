// The Windows host's own code, and the API behaviour the front end's checks
// are built on. Runs under Wine in the cross build.
#include <gtest/gtest.h>

#include <direct.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_win32.h"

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
HANDLE OpenForHashing(const char* name, DWORD flags = 0) {
  return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
}

TEST_F(ScratchDir, OpensDiskFilesAndNothingElse) {
  MakeFile("plain.txt", "hello\n");
  ASSERT_TRUE(CreateDirectoryA("sub", nullptr));

  HANDLE file = OpenForHashing("plain.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD high = 1;
  EXPECT_EQ(GetFileSize(file, &high), 6u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(CloseHandle(file));

  struct Case {
    const char* name;
    DWORD flags;
  } refused[] = {
      {"nul", 0},                              // a device that every read would find empty
      {"NUL", 0},                              // device names have no letter case
      {"con.txt", 0},                          // the console, whatever the extension
      {"sub", 0},                              // the API's own refusal
      {"sub", FILE_FLAG_BACKUP_SEMANTICS},     // opens a directory unless checked
      {".", FILE_FLAG_BACKUP_SEMANTICS},
      {"missing", 0},
  };
  for (const Case& c : refused) {
    HANDLE handle = OpenForHashing(c.name, c.flags);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE) << c.name << " flags " << c.flags;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

TEST_F(ScratchDir, ReadsToTheEndOfAFileInBlocks) {
  std::string content(40000, 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 256);
  MakeFile("data.bin", content);
  HANDLE file = OpenForHashing("data.bin");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string read;
  char block[16384];
  DWORD got;
  do {
    got = 12345;
    ASSERT_TRUE(ReadFile(file, block, sizeof block, &got, nullptr));
    read.append(block, got);
  } while (got != 0);
  EXPECT_EQ(read, content);
  CloseHandle(file);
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
  EXPECT_EQ(Read(held, "*"), (std::vector<std::string>{"./", "../", "B.TXT", "a.txt", "sub/"}));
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
