// The threads that read directories ahead of the walk: once begun they read
// what they are given, and at the end give back every directory they held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/read_ahead.h"
#include "host/host.h"

namespace {

size_t OpenDescriptors() {
  size_t count = 0;
  for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return count;
}

TEST(ReadAhead, ReadsWhatItIsGivenAndGivesEveryDirectoryBack) {
  char pattern[] = "/tmp/hashtally-ahead-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string root = pattern;
  std::string names;
  for (int i = 0; i < 300; ++i) {
    std::string name = "d" + std::to_string(i);
    ASSERT_EQ(mkdir((root + "/" + name).c_str(), 0755), 0);
    names.append(name).push_back('\0');
  }
  names.append("missing").push_back('\0');  // gone by the time it is read
  size_t before = OpenDescriptors();

  HostDirectory directory = HostOpenDirectory(nullptr, root.c_str());
  ASSERT_NE(directory, nullptr);
  ReadAheadOf(directory, names);  // not begun: nothing is queued
  ReadAheadNoteRead(2000, 1);     // a directory read from the disk
  for (int round = 0; round < 3; ++round) ReadAheadOf(directory, names);
  HostReleaseDirectory(directory);
  StopReadingAhead();
  EXPECT_EQ(OpenDescriptors(), before);

  ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

}  // namespace
