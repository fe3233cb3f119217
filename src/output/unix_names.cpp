/*
 * Puts file names into a form that keeps each on one line, for standard output or a string. One
 * test decides which characters need escaping, and every function here scans the name with it, so
 * they agree on which names change.
 */
#include "output/unix_names.h"

#include <cstdio>

#include "host/host.h"

namespace {

// A backslash that separates directories (on Windows, where no name holds
// one) stays as it is.
bool IsEscaped(char c) { return c == '\n' || c == '\r' || (c == '\\' && kHostSeparator != '\\'); }

const char* EscapeOf(char c) { return c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\r"; }

void WriteEscapedName(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (!IsEscaped(*p)) {
      std::putchar(*p);
    } else {
      std::fputs(EscapeOf(*p), stdout);
    }
  }
}

}  // namespace

bool NameNeedsEscape(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (IsEscaped(*p)) return true;
  }
  return false;
}

// The leading backslash tells a reader that the name is escaped: a, newline, b becomes \a\nb.
// WriteUnixName and AppendUnixName leave that mark to their caller, since it belongs at the start
// of the line.
std::string MarkedUnixName(const char* name) {
  if (!NameNeedsEscape(name)) return name;
  std::string marked = "\\";
  for (const char* p = name; *p != '\0'; ++p) {
    if (!IsEscaped(*p)) {
      marked.push_back(*p);
    } else {
      marked.append(EscapeOf(*p));
    }
  }
  return marked;
}

void WriteUnixName(const char* name) {
  if (NameNeedsEscape(name)) {
    WriteEscapedName(name);
  } else {
    std::fputs(name, stdout);
  }
}

void AppendUnixName(const char* name, std::string* text) {
  bool escape = NameNeedsEscape(name);
  for (const char* p = name; *p != '\0'; ++p) {
    if (!escape || !IsEscaped(*p)) {
      text->push_back(*p);
    } else {
      text->append(*p == '\\' ? "\\\\" : *p == '\n' ? "\\n" : "\\r");
    }
  }
}
