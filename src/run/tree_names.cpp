/*
 * Turns operands into name prefixes and results into lines of text. A prefix is put directly
 * before a found file's label, so it is either empty or ends in a separator. The line builders
 * write nothing themselves: they return text ending in a newline, and the caller chooses the
 * stream and the moment.
 */
#include "run/tree_names.h"

#include "host/host.h"
#include "output/unix_names.h"

namespace {

// The directory's path as written, as the start of the names of its files:
// without a leading "./" and with one separator at its end; empty for the
// working directory itself.
std::string PrefixOf(const char* directory) {
  std::string path = directory;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  while (path.size() >= 2 && path[0] == '.' && (path[1] == '/' || path[1] == '\\')) {
    // Further separators go too: ".//a" would otherwise become "/a", a path from the root.
    path.erase(0, 2);
    while (!path.empty() && (path[0] == '/' || path[0] == '\\')) path.erase(0, 1);
  }
  if (path.empty() || path == ".") return std::string();
  // Only a root such as "/" still has its separator here, as the first loop stops at one
  // character.
  if (path.back() != '/' && path.back() != '\\') path.push_back(kHostSeparator);
  return path;
}

}  // namespace

std::string NamePrefixOf(const char* operand) {
  if (HostKindOf(operand) == HostKind::kDirectory) return PrefixOf(operand);
  size_t length = 0;
  for (size_t i = 0; operand[i] != '\0'; ++i) {
    if (operand[i] == '/' || operand[i] == '\\') length = i + 1;
  }
  return PrefixOf(std::string(operand, length).c_str());
}

bool Enterable(const char* operand) {
  if (HostKindOf(operand) != HostKind::kDirectory) return true;
  HostDirectory directory = HostOpenDirectory(nullptr, operand);
  HostReleaseDirectory(directory);
  return directory != nullptr;
}

std::string UnreadLine(const char* name, HashOutcome outcome) {
  std::string line = outcome == HashOutcome::kOpenFailed ? "hashtally: Unable to open "
                                                         : "hashtally: Unable to read ";
  AppendUnixName(name, &line);
  line.push_back('\n');
  return line;
}

std::string ResultLine(const char* name, const char* word) {
  return MarkedUnixName(name).append(": ").append(word).append("\n");
}

std::string MoveLine(const char* from, const char* to) {
  std::string line;
  // One backslash marks the whole line, even when only one of the two names is escaped.
  if (NameNeedsEscape(from) || NameNeedsEscape(to)) line.push_back('\\');
  AppendUnixName(from, &line);
  line.append(": MOVED to ");
  AppendUnixName(to, &line);
  line.push_back('\n');
  return line;
}

std::string SummaryLine(const char* title,
                        std::initializer_list<std::pair<uint64_t, const char*>> counts) {
  std::string line = std::string(title) + ":";
  // Only the first count follows a plain space: "Audit: 3 OK, 1 NEW".
  const char* separator = " ";
  for (const auto& count : counts) {
    line.append(separator).append(std::to_string(count.first)).append(" ").append(count.second);
    separator = ", ";
  }
  return line + "\n";
}
