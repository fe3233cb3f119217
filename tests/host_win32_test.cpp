// The Windows host's own code, and the API behaviour the front end's checks
// are built on. Runs under Wine in the cross build.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "host/host_win32.h"

namespace {

// A fresh directory under the temporary folder that becomes the working
// directory for one test.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    ASSERT_NE(GetCurrentDirectoryA(sizeof previous_, previous_), 0u);
    for (unsigned attempt = 0; dir_.empty(); ++attempt) {
      std::string candidate = std::string(temp) + "hashtally-host-" +
                              std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
      if (CreateDirectoryA(candidate.c_str(), nullptr)) dir_ = candidate;
      ASSERT_LT(attempt, 100u);
    }
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  }
  void TearDown() override {
    ASSERT_TRUE(SetCurrentDirectoryA(previous_));
    WIN32_FIND_DATAA record;
    std::string pattern = dir_ + kHostDirectorySuffix;
    HANDLE search = FindFirstFileA(pattern.c_str(), &record);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string path = dir_ + "\\" + record.cFileName;
        if ((record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          DeleteFileA(path.c_str());
        } else if (record.cFileName[0] != '.') {
          RemoveDirectoryA(path.c_str());
        }
      } while (FindNextFileA(search, &record));
      FindClose(search);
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
  char previous_[MAX_PATH];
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

// The front end treats any result of the buffer's length or more as failure:
// that is how the API says the directory does not fit.
TEST(WorkingDirectory, TooSmallABufferGivesTheSizeNeeded) {
  char full[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof full, full);
  ASSERT_GT(length, 3u);
  char small[3];
  EXPECT_GE(GetCurrentDirectoryA(sizeof small, small), sizeof small);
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
