// A digest list read to its end as a stream, for -c and -a alike: cut into
// lines, each taken apart, its entries handed on in list order, and its
// improperly formatted lines counted and, with --warn, named.
#ifndef HASHTALLY_LISTS_LIST_READER_H
#define HASHTALLY_LISTS_LIST_READER_H

#include <functional>
#include <memory>
#include <string>

#include "lists/check_line.h"
#include "lists/update_list.h"
#include "output/check_results.h"
#include "host/host.h"

class LinesInOrder;
class ProgressLine;

// One entry of a list: its digest and its name, taken over by the callee.
using ListEntrySink = std::function<void(const ListedDigest& digest, std::string&& name)>;

// Reads all of `list` as a list of --update, into `*read`, and its size into
// `*bytes`; one chunk and one line at a time are kept. With `oursOnly`, a
// list that does not begin as --update writes one is given up after its
// first line. False when a read fails.
bool ReadUpdateListFile(HostFile list, UpdateListRead* read, uint64_t* bytes,
                        bool oursOnly = false);

// Reads the lists of a run, one at a time, a chunk at a time into a buffer
// of its own, made with it.
class ListReader {
 public:
  // Bytes of a list read at a time.
  static constexpr size_t kChunkSize = 64 * 1024;

  // Lines are taken apart with the memory the files in flight of `lines` give
  // back; `results` names the improper ones; `progress` counts the entries to
  // come.
  ListReader(LinesInOrder& lines, CheckResults& results, ProgressLine& progress);

  // Reads `list`, named `listName` in messages, from where it stands to its
  // end; `standardInput` when it is standard input, which no entry of it may
  // name. Entries go to `onEntry`; `tally` counts the entries and the
  // improper lines. False when a read failed.
  bool Read(HostFile list, const char* listName, bool standardInput, ListTally* tally,
            const ListEntrySink& onEntry);

 private:
  struct List;
  void TakeLine(const ListLineCutter& cutter, List* list);


  LinesInOrder& lines;
  CheckResults& results;
  ProgressLine& progress;
  std::unique_ptr<char[]> chunk;
};

#endif
