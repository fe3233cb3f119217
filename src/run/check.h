// -c: checks the files named in digest lists and writes one result line per
// entry, "name: OK", "name: FAILED" or "name: FAILED open or read".
#ifndef HASHTALLY_RUN_CHECK_H
#define HASHTALLY_RUN_CHECK_H

#include <deque>
#include <string>
#include <vector>

#include "run/checked_lists.h"
#include "run/job.h"

class Check : public Job {
 public:
  explicit Check(const RunParts& parts);

  // Checks each list an operand names, as the walk finds it: a lone "-" is
  // standard input. The names in a list are opened from the working
  // directory. Each list's summary follows its results; a list that cannot
  // be opened or read is named with the reason, and the others are still
  // checked.
  bool TakeOperands(const std::vector<const char*>& operands) override;
  // Writes what is still pending and returns 0 when every list passed (see
  // FinishListTally), 1 otherwise.
  int Finish() override;

 private:
  // An entry whose file is in flight.
  struct Entry {
    std::string name;
    ListedDigest digest;
    ListRecord* list;
  };

  bool TakeArgument(const char* argument);
  void CheckList(HostDirectory directory, const char* name);
  void SummaryAfter(ListRead read);
  void CheckEntry(const ListedDigest& digest, std::string&& name, ListRecord* list);
  void FinishList();
  void BeginLine(const char*) override {}
  void ShowPercent(int percent, bool shownBefore) override;
  void EndLine(const FileDone& file) override;

  CheckedLists lists;
  std::deque<Entry> queued;  // oldest first
};

#endif
