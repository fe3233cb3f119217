// The listing line of one file, in column form or as "digest  name".
#include "frontend/report.h"

#include <cstdio>
#include <cstring>

#include "digest/file_hasher.h"
#include "frontend/run_state.h"
#include "host/host.h"

namespace {

constexpr size_t kFieldWidth = 41;
constexpr size_t kCutLength = 38;  // bytes kept of a longer name, before "..."

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Where a name longer than the field is cut: at kCutLength, or before the
// character that the cut would split, in the encoding the host names come in.
size_t CutPoint(const char* name) { return HostCharacterCut(name, kCutLength); }

// md5sum's convention for names that would break a line: a leading backslash
// on the line, and "\\", "\n", "\r" in the name.
bool NeedsEscape(const char* name) { return std::strpbrk(name, "\\\n\r") != nullptr; }

void WriteEscapedName(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    switch (*p) {
      case '\\': std::fputs("\\\\", stdout); break;
      case '\n': std::fputs("\\n", stdout); break;
      case '\r': std::fputs("\\r", stdout); break;
      default: std::putchar(*p);
    }
  }
}

void WriteUnixName(const char* name) {
  if (NeedsEscape(name)) {
    WriteEscapedName(name);
  } else {
    std::fputs(name, stdout);
  }
}

// "digest  name"; the messages for a file that could not be read carry the
// name escaped the same way, so that no name can pass for a digest line.
void ReportUnixStyle(const char* name) {
  FileHasher hasher;
  HashOutcome outcome = hasher.HashFile(name);
  if (outcome == HashOutcome::kHashed) {
    if (NeedsEscape(name)) std::putchar('\\');
    std::printf("%s  ", hasher.DigestText());
  } else {
    std::fputs(outcome == HashOutcome::kOpenFailed ? "hashtally: Unable to open "
                                                   : "hashtally: Unable to read ",
               stdout);
  }
  WriteUnixName(name);
  std::putchar('\n');
}

void ReportColumns(const char* name) {
  char field[kFieldWidth + 1];
  BuildNameField(name, field);
  std::printf("%-41s ", field);
  FileHasher hasher;
  std::fputs("    ", stdout);
  switch (hasher.HashFile(name)) {
    case HashOutcome::kHashed: std::printf(" %s\n", hasher.DigestText()); break;
    case HashOutcome::kOpenFailed: std::fputs("Unable to open!\n", stdout); break;
    case HashOutcome::kReadFailed: std::fputs("Unable to read!\n", stdout); break;
  }
}

}  // namespace

void BuildNameField(const char* name, char* field) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  size_t length = std::strlen(name);
  size_t kept = length <= kFieldWidth ? length : CutPoint(name);
  for (size_t i = 0; i < kept; ++i) field[i] = IsControl(bytes[i]) ? '?' : name[i];
  if (kept < length) {
    std::memcpy(field + kept, "...", 3);
    kept += 3;
  }
  std::memset(field + kept, ' ', kFieldWidth - kept);
  field[kFieldWidth] = '\0';
}

void ReportFile(const char* name) {
  if (runOptions.unixStyle) {
    ReportUnixStyle(name);
  } else {
    ReportColumns(name);
  }
}
