// GetFullPathNameA of the POSIX host, for arbitrary paths resolved against an
// arbitrary working directory that the target creates under a scratch root.
//
// Checks: nothing is written outside the `length` bytes given (a guard region
// follows them), a result that fits is absolute with no empty, "." or ".."
// component and equals a textual reference, the final-component pointer lies
// inside it (null when the path ends in a separator), and a result that does
// not fit returns the size it needs and leaves the buffer untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/host.h"

namespace {

constexpr size_t kBufferSize = 512;
constexpr size_t kGuardSize = 64;
constexpr char kUnwritten = 0x5A;
constexpr size_t kLongestDirectory = 3000;  // well inside what getcwd can return

std::string scratchRoot;
int startDirectory = -1;  // given back after each input: libFuzzer's paths may be relative

void Fail(const char* what, const std::string& directory, const std::string& path,
          const std::string& detail) {
  std::fprintf(stderr, "GetFullPathNameA: %s\n  directory \"%s\"\n  path \"%s\"\n  %s\n", what,
               directory.c_str(), path.c_str(), detail.c_str());
  std::abort();
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
    text->replace(at, from.size(), to);
  }
}

// The absolute path cleaned by rewriting its text until nothing changes:
// "//" and "/./" become "/", "/name/../" becomes "/", "/../" at the root "/".
std::string ReferenceClean(std::string path) {
  path += '/';
  for (;;) {
    std::string before = path;
    while (path.find("//") != std::string::npos) ReplaceAll(&path, "//", "/");
    while (path.find("/./") != std::string::npos) ReplaceAll(&path, "/./", "/");
    size_t up = path.find("/../");
    if (up == 0) {
      path.replace(0, 4, "/");
    } else if (up != std::string::npos) {
      size_t parent = path.rfind('/', up - 1);
      path.replace(parent, up + 4 - parent, "/");
    }
    if (path == before) break;
  }
  if (path.size() > 1) path.pop_back();
  return path;
}

// Directory components from fuzz text: no NUL byte, no empty, "." or ".."
// names, none over 255 bytes, and a total path the kernel can still report.
std::vector<std::string> DirectoryComponents(std::string text) {
  std::replace(text.begin(), text.end(), '\0', '_');
  std::vector<std::string> parts;
  size_t total = scratchRoot.size();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, std::min<size_t>(end - start, 255));
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") part = "d";
    if (total + 1 + part.size() > kLongestDirectory) break;
    total += 1 + part.size();
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/hashtally-fuzz-path-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  char* made = mkdtemp(name.data());
  char* real = made != nullptr ? realpath(made, nullptr) : nullptr;
  if (real == nullptr) {
    std::perror("scratch directory");
    std::exit(1);
  }
  scratchRoot = real;
  std::free(real);
  startDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  static const std::string root = scratchRoot;
  std::atexit([] { rmdir(root.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  uint8_t mode = provider.ConsumeIntegral<uint8_t>();
  DWORD length = (mode & 2) != 0 ? provider.ConsumeIntegralInRange<DWORD>(0, kBufferSize)
                                 : static_cast<DWORD>(kBufferSize);
  std::string directoryText = provider.ConsumeRandomLengthString(kLongestDirectory);
  std::string path = provider.ConsumeRemainingBytesAsString();
  path = path.substr(0, path.find('\0'));

  // Make the working directory, then enter it either by its absolute name
  // (the host keeps the name) or step by step (the host asks the kernel).
  std::vector<std::string> parts = DirectoryComponents(directoryText);
  std::vector<int> fds{open(scratchRoot.c_str(), O_RDONLY | O_DIRECTORY)};
  std::string directory = scratchRoot;
  for (const std::string& part : parts) {
    mkdirat(fds.back(), part.c_str(), 0700);
    fds.push_back(openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
    if (fds.back() < 0) Fail("cannot make the directory", directory, part, "");
    directory += '/' + part;
  }
  bool entered = true;
  if ((mode & 1) != 0) {
    entered = SetCurrentDirectoryA(directory.c_str());
  } else {
    entered = SetCurrentDirectoryA(scratchRoot.c_str());
    for (const std::string& part : parts) entered = entered && SetCurrentDirectoryA(part.c_str());
    entered = entered && SetCurrentDirectoryA(".");
  }
  if (!entered) Fail("cannot enter the directory", directory, path, "");

  std::vector<char> buffer(kBufferSize + kGuardSize, kUnwritten);
  char* finalComponent = reinterpret_cast<char*>(&finalComponent);  // a value no call sets
  DWORD result = GetFullPathNameA(path.c_str(), length, buffer.data(), &finalComponent);

  for (size_t i = length; i < buffer.size(); ++i) {
    if (buffer[i] != kUnwritten) Fail("wrote past the buffer", directory, path, "");
  }
  std::string full = path[0] == '/' ? path : directory + '/' + path;
  std::string expected = ReferenceClean(full);
  bool trailingSeparator = full.back() == '/' || expected == "/";
  if (trailingSeparator && expected != "/") expected += '/';

  if (result == 0) Fail("failed", directory, path, "expected " + expected);
  if (expected.size() + 1 > length) {
    if (result != expected.size() + 1) {
      Fail("wrong size needed", directory, path, "returned " + std::to_string(result));
    }
    for (size_t i = 0; i < length; ++i) {
      if (buffer[i] != kUnwritten) Fail("wrote into a buffer that is too small", directory, path, "");
    }
  } else {
    std::string got(buffer.data(), std::min<size_t>(result, length));
    if (result != expected.size() || buffer[result] != '\0' || got != expected) {
      Fail("wrong result", directory, path, "got \"" + got + "\", expected \"" + expected + "\"");
    }
    if (got[0] != '/' || got.find("//") != std::string::npos ||
        (got + '/').find("/./") != std::string::npos ||
        (got + '/').find("/../") != std::string::npos) {
      Fail("result not clean", directory, path, got);
    }
    char* expectedFinal = trailingSeparator ? nullptr : buffer.data() + got.rfind('/') + 1;
    if (finalComponent != expectedFinal) {
      Fail("final-component pointer misplaced", directory, path, got);
    }
  }

  for (size_t i = parts.size(); i > 0; --i) {
    close(fds[i]);
    unlinkat(fds[i - 1], parts[i - 1].c_str(), AT_REMOVEDIR);
  }
  close(fds[0]);
  if (fchdir(startDirectory) != 0) Fail("cannot return to the start directory", directory, path, "");
  return 0;
}
