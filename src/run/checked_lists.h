// What -c and -a share: the digest lists they read, each opened (a file, or
// standard input) and read as a stream with its entries handed on in list
// order, and kept with what its entries came to; the names too long for any
// host; and the result line of an entry once its file is done.
#ifndef HASHTALLY_RUN_CHECKED_LISTS_H
#define HASHTALLY_RUN_CHECKED_LISTS_H

#include <deque>
#include <functional>
#include <string>

#include "lists/check_line.h"
#include "lists/list_reader.h"
#include "output/check_results.h"
#include "output/lines_in_order.h"
#include "run/run_state.h"
#include "host/host.h"

// A lone "-" names standard input as a list under -c and -a.
bool IsStandardInput(const char* argument);

// A list read, as its messages name it, and what its entries came to.
struct ListRecord {
  std::string name;
  ListTally tally;
  bool readFailed = false;  // it was opened, but a read failed midway
};

enum class ListRead {
  kWhole,
  kNotOpened,   // named with the reason; no record is kept
  kReadFailed,  // named with the reason
};

class CheckedLists {
 public:
  // One entry of `list`: its digest and its name, taken over by the callee.
  using EntrySink =
      std::function<void(const ListedDigest& digest, std::string&& name, ListRecord* list)>;

  // Each entry of the lists read goes to `onEntry`.
  CheckedLists(const RunOptions& options, LinesInOrder& lines, ProgressLine& progress,
               EntrySink onEntry);

  // Reads the list `name` in `directory` (null: a path from the working
  // directory). One that cannot be opened or read is named with the reason,
  // in order with the result lines, and the run's status becomes 1.
  ListRead Read(HostDirectory directory, const char* name);
  // The same for standard input, named "standard input".
  ListRead ReadStandardInput();

  // An entry named longer than any path a host opens fails at once, without
  // a place among the files in flight, so that their memory stays small:
  // true for such an entry, whose result is then written.
  bool FailsForItsLength(const std::string& name, ListTally* tally);

  // Writes the result of the entry `name`, which lists `expected` (`size`
  // bytes), from its file's line, and counts it in `tally`; a file of
  // another digest is `mismatch`. Returns the result.
  CheckResult EndEntry(const char* name, const FileDone& file, const unsigned char* expected,
                       unsigned size, ListTally* tally, CheckResult mismatch = CheckResult::kFailed);

  CheckResults results;
  std::deque<ListRecord> records;  // oldest first

 private:
  ListRead ReadOpen(HostFile list, const char* name, bool standardInput);

  LinesInOrder& lines;
  ListReader reader;
  EntrySink onEntry;
};

#endif
