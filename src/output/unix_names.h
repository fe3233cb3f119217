// Names on lines of the "digest  name" form, escaped as md5sum escapes them:
// a name that would break a line makes its line begin with a backslash, and
// is written with "\\", "\n", "\r" in place of those characters.
#ifndef HASHTALLY_OUTPUT_UNIX_NAMES_H
#define HASHTALLY_OUTPUT_UNIX_NAMES_H

#include <string>

bool NameNeedsEscape(const char* name);
// Writes `name` to standard output, escaped when it needs to be.
void WriteUnixName(const char* name);
// Appends `name`, escaped when it needs to be, to `*text`.
void AppendUnixName(const char* name, std::string* text);
// `name` as a line that names it begins: when it needs escapes, a backslash
// and the escaped name, else the name as it is.
std::string MarkedUnixName(const char* name);

#endif
