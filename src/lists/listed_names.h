// The name a listed file is opened by: a list made on Windows separates
// directories with backslashes, which a POSIX name may hold as a character.
#ifndef HASHTALLY_LISTS_LISTED_NAMES_H
#define HASHTALLY_LISTS_LISTED_NAMES_H

#include <string>

#include "host/host.h"

// Where the host separates with "/", a name with backslashes is taken as
// written in `directory` (null: the working directory) unless nothing exists
// by that name; then with each backslash read as a separator, made in
// `*converted`.
const char* ListedNameToOpen(HostDirectory directory, const std::string& name,
                             std::string* converted);

#endif
