// The names of what a tree's walk finds, as -a and --update give them: by
// their paths from the working directory, as the walk's operands spell them.
#ifndef HASHTALLY_RUN_TREE_NAMES_H
#define HASHTALLY_RUN_TREE_NAMES_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "pipeline/file_hasher.h"

// The start of the names of the files an operand walks: a directory's own
// path, as written, without a leading "./" and with one separator at its
// end; for a file or a pattern, that of the directory it is in, so that
// "dir/a" is named "dir/a", not "dir/a/a". Empty for the working directory.
std::string NamePrefixOf(const char* operand);

// True when `operand` is not a directory, or one the walk can enter.
bool Enterable(const char* operand);

// A result line of -a and --update: "name: WORD", the name escaped as on a
// -u line.
std::string ResultLine(const char* name, const char* word);
// "old: MOVED to new", escaped the same way.
std::string MoveLine(const char* from, const char* to);

// A summary line: "Title: N word, N word\n".
std::string SummaryLine(const char* title,
                        std::initializer_list<std::pair<uint64_t, const char*>> counts);

// What the listing writes for a file it could not read, in -u form.
std::string UnreadLine(const char* name, HashOutcome outcome);

#endif
