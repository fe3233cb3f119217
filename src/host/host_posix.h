// Pieces of the POSIX host that tests and fuzzers reach directly: what it
// does with names as text alone.
#ifndef HASHTALLY_HOST_HOST_POSIX_H
#define HASHTALLY_HOST_HOST_POSIX_H

struct HostEntries;

// Matches `name` against the last component of a search: "*" stands for any
// run of bytes (dots and a leading dot included), "?" for exactly one byte,
// everything else for itself, case-sensitively. A pattern ending in ".*" also
// matches the names its part before ".*" matches, so "*.*" takes every name.
bool HostWildcardMatch(const char* pattern, const char* name);

// Puts `entries` in the order of their names' bytes, as strcmp orders them.
void HostSortByName(HostEntries* entries);

#endif
