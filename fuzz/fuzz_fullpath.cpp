// HostFullPath of the POSIX host, for arbitrary paths from an arbitrary
// working directory: the full path is made from the text alone, so the
// working directory need not exist.
//
// Checks: the result is absolute with no empty, "." or ".." component, a
// separator at its end exactly where the path ends in one (or it is the
// root), and equals a textual reference that rewrites the joined path until
// nothing changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/host.h"

namespace {

constexpr size_t kLongestDirectory = 3000;

void Fail(const char* what, const std::string& directory, const std::string& path,
          const std::string& detail) {
  std::fprintf(stderr, "HostFullPath: %s\n  directory \"%s\"\n  path \"%s\"\n  %s\n", what,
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

// A working directory as HostWorkingDirectory gives one: absolute, with no
// empty, "." or ".." component and no separator at its end, but for the root.
std::string WorkingDirectory(std::string text) {
  std::replace(text.begin(), text.end(), '\0', '_');
  std::string clean = ReferenceClean("/" + text);
  return clean;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string directory = WorkingDirectory(provider.ConsumeRandomLengthString(kLongestDirectory));
  std::string path = provider.ConsumeRemainingBytesAsString();
  path = path.substr(0, path.find('\0'));

  std::string full;
  if (!HostFullPath(directory, path.c_str(), &full)) Fail("failed", directory, path, "");

  std::string joined = !path.empty() && path[0] == '/' ? path : directory + '/' + path;
  std::string expected = ReferenceClean(joined);
  bool separatorAtTheEnd = joined.back() == '/' || expected == "/";
  if (separatorAtTheEnd && expected != "/") expected += '/';
  if (full != expected) {
    Fail("wrong result", directory, path, "got \"" + full + "\", expected \"" + expected + "\"");
  }
  std::string body = separatorAtTheEnd && full != "/" ? full.substr(0, full.size() - 1) : full;
  if (full[0] != '/' || full.find("//") != std::string::npos ||
      (body + '/').find("/./") != std::string::npos ||
      (body + '/').find("/../") != std::string::npos) {
    Fail("result not clean", directory, path, full);
  }
  return 0;
}
