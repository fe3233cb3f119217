// The listing line of one file, in column form or as "digest  name".
#include "run/report.h"

#include <cstdio>
#include <cstring>

#include "output/percent.h"
#include "output/progress.h"
#include "output/unix_names.h"
#include "host/host.h"

namespace {

constexpr size_t kFieldWidth = 41;
constexpr size_t kCutLength = 38;  // bytes kept of a longer name, before "..."

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Where a name longer than the field is cut: at kCutLength, or before the
// character that the cut would split, in the encoding the host names come in.
size_t CutPoint(const char* name) { return HostCharacterCut(name, kCutLength); }

// "digest  name"; the messages for a file that could not be read carry the
// name escaped the same way, so that no name can pass for a digest line.
void WriteUnixLine(const FileDone& file) {
  if (file.outcome == HashOutcome::kHashed) {
    if (NameNeedsEscape(file.label)) std::putchar('\\');
    std::printf("%s  ", file.digestText);
  } else {
    std::fputs(file.outcome == HashOutcome::kOpenFailed ? "hashtally: Unable to open "
                                                        : "hashtally: Unable to read ",
               stdout);
  }
  WriteUnixName(file.label);
  std::putchar('\n');
}

// The column form: the name field and the four blank columns of the
// indicator go out before the file is read (unless the progress line holds
// them back), the rest once it is done.
void WriteLineStart(const char* label) {
  char field[kFieldWidth + 1];
  BuildNameField(label, field);
  std::printf("%-41s ", field);
  std::fputs("    ", stdout);
}

// A "digest  name" line is written whole at its end.
void WriteNothing(const char*) {}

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

Listing::Listing(const RunParts& parts) : Job(parts, !parts.options.noPercent) {}

bool Listing::TakeOperands(const std::vector<const char*>& operands) {
  FileFound report = [this](HostDirectory directory, const char* name, const char* label) {
    ReportFile(directory, name, label);
  };
  for (const char* operand : operands) {
    if (!Walk(operand, options.recursive, report)) return false;
  }
  return true;
}

// With workers, the file is opened with others and its line follows in
// order; in one stream, it is hashed while its line is written.
void Listing::ReportFile(HostDirectory directory, const char* name, const char* label) {
  progress.FileFound();
  lines.Add(directory, name, label);
}

void Listing::BeginLine(const char* label) {
  progress.BeginFileLine(options.unixStyle ? WriteNothing : WriteLineStart, label);
}

void Listing::ShowPercent(int percent, bool) { WritePercentFigure(progress, percent, true); }

void Listing::EndColumnsLine(const FileDone& file) {
  switch (file.outcome) {
    case HashOutcome::kHashed:
      if (file.large && !options.noPercent) WritePercentFigure(progress, 100, true);
      std::printf(" %s\n", file.digestText);
      break;
    case HashOutcome::kOpenFailed: std::fputs("Unable to open!\n", stdout); break;
    case HashOutcome::kReadFailed:
      if (file.percentShown) ErasePercentFigure(true);
      std::fputs("Unable to read!\n", stdout);
      break;
  }
}

void Listing::EndLine(const FileDone& file) {
  progress.FileLineEnding();
  if (options.unixStyle) {
    WriteUnixLine(file);
  } else {
    EndColumnsLine(file);
  }
}
