// What a run does with its operands: lists the files they name (Listing),
// checks the digest lists they name (-c, Check), or audits a list against
// the tree it was made of (-a, Audit). Each job is a small object over the
// same pieces: the walk, and the run's lines in order, through which every
// file is hashed (by workers or in one stream) and every line written, the
// job writing each line its own way.
#ifndef HASHTALLY_RUN_JOB_H
#define HASHTALLY_RUN_JOB_H

#include <string>
#include <vector>

#include "output/lines_in_order.h"
#include "run/run_state.h"
#include "walk/walk.h"

// What the run gives its job.
struct RunParts {
  const RunOptions& options;
  LinesSetup lines;  // the progress line, the totals, the workers and the engine
  bool bare;         // no directory lines (-b, -u, and every check)
  const std::string& workingDirectory;  // where relative operands start
};

class Job : public LineWriter {
 public:
  virtual ~Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Takes the operands of the command line, in order: walks them, or reads
  // them itself. False after an error that ends the run: its message is on
  // standard error.
  virtual bool TakeOperands(const std::vector<const char*>& operands) = 0;
  // Once the operands are taken: writes what the job still has to say and
  // returns the exit status of the complete run.
  virtual int Finish() = 0;

  LinesInOrder& Lines() { return lines; }
  // The walk of the operands: whether it missed directories below them, and
  // the end of its reading ahead.
  bool MissedDirectories() const { return walk.MissedDirectories(); }
  void StopReadingAhead() { walk.StopReadingAhead(); }

 protected:
  // `percent`: whether large files show the percent figure on their lines.
  Job(const RunParts& parts, bool percent)
      : options(parts.options),
        progress(parts.lines.progress),
        lines(*this, percent, parts.lines),
        walk(lines, parts.workingDirectory, parts.bare) {}

  // Hands each file `spec` matches to `onFile`; with `recursive`, those in
  // the directories below too. False as Walk::FileSpec is.
  bool Walk(const char* spec, bool recursive, const FileFound& onFile) {
    return walk.FileSpec(spec, recursive, onFile);
  }

  const RunOptions& options;
  ProgressLine& progress;
  LinesInOrder lines;

 private:
  ::Walk walk;
};

#endif
