// Full paths on POSIX, made from their text alone: no system call, and so
// no symbolic link, decides where ".." leads.
#include "host/host.h"

#include <string>

namespace {

// Folds an absolute path component by component: "" and "." vanish, ".."
// drops the component before it and stops at the root. The result has no
// separator at its end but for the root itself.
std::string FoldAbsolutePath(const std::string& path) {
  std::string result;
  result.reserve(path.size() + 1);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    size_t length = end - start;
    bool dot = length == 1 && path[start] == '.';
    bool dotDot = length == 2 && path[start] == '.' && path[start + 1] == '.';
    if (dotDot) {
      size_t parent = result.rfind('/');
      result.resize(parent == std::string::npos ? 0 : parent);
    } else if (length > 0 && !dot) {
      result += '/';
      result.append(path, start, length);
    }
    start = end + 1;
  }
  return result.empty() ? "/" : result;
}

}  // namespace

bool HostFullPath(const std::string& workingDirectory, const char* path, std::string* full) {
  std::string joined;
  if (path[0] != '/') {
    joined = workingDirectory;
    joined += '/';
  }
  joined += path;
  *full = FoldAbsolutePath(joined);
  bool separatorAtTheEnd = joined.back() == '/' || *full == "/";
  if (separatorAtTheEnd && *full != "/") *full += '/';
  return true;
}
