// The listing: the line of each file the operands name, in column form or as
// "digest  name".
#ifndef HASHTALLY_RUN_REPORT_H
#define HASHTALLY_RUN_REPORT_H

#include <vector>

#include "run/job.h"

class Listing : public Job {
 public:
  explicit Listing(const RunParts& parts);

  // Walks each operand in turn.
  bool TakeOperands(const std::vector<const char*>& operands) override;
  int Finish() override { return 0; }

 private:
  void ReportFile(HostDirectory directory, const char* name, const char* label);
  void BeginLine(const char* label) override;
  void ShowPercent(int percent, bool shownBefore) override;
  void EndLine(const FileDone& file) override;
  void EndColumnsLine(const FileDone& file);
};

// Builds the 41-byte name field of the column form into `field` (42 bytes):
// control bytes shown as "?", a longer name cut to at most 38 bytes of whole
// characters (in the host's encoding of names) followed by "...".
void BuildNameField(const char* name, char* field);

#endif
