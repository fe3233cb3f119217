// A digest list read to its end as a stream, for -c and -a alike: cut into
// lines, each taken apart, its entries handed on in list order, and its
// improperly formatted lines counted and, with --warn, named.
#ifndef HASHTALLY_LISTS_LIST_READER_H
#define HASHTALLY_LISTS_LIST_READER_H

#include <string>

#include "lists/check_line.h"
#include "output/check_results.h"
#include "host/host.h"

// One entry of a list: its digest and its name, taken over by the callee.
using ListEntrySink = void (*)(const ListedDigest& digest, std::string&& name, void* context);

// Reads `list`, named `listName` in messages, from where it stands to its
// end; `standardInput` when it is standard input, which no entry of it may
// name. Entries go to `onEntry` with `context`; `tally` counts the entries
// and the improper lines. False when a read failed.
bool ReadListEntries(HostFile list, const char* listName, bool standardInput, ListTally* tally,
                     ListEntrySink onEntry, void* context);

#endif
