// What checking files against a digest list writes, for -c and -a alike: a
// result line per file ("name: OK", "name: FAILED", "name: FAILED open or
// read"), why a file could not be read, the improperly formatted lines and
// each list's summary, as --quiet, --status, --warn, --strict and
// --ignore-missing shape them.
#ifndef HASHTALLY_OUTPUT_CHECK_RESULTS_H
#define HASHTALLY_OUTPUT_CHECK_RESULTS_H

#include <cstdint>
#include <string>

#include "digest/digests.h"
#include "pipeline/file_hasher.h"
#include "host/host.h"

enum class CheckResult {
  kOk,
  kFailed,      // hashed, to another digest
  kUnreadable,  // could not be opened or read
  kMissing,     // does not exist, passed over with --ignore-missing
  // With -a of a list that keeps its files' stamps, in place of kFailed:
  kChanged,  // its size or modification time is no longer the list's
  kDamaged,  // its size and modification time are still the list's
};

// What the entries of one list came to.
struct ListTally {
  uint64_t entries = 0;   // properly formatted lines
  uint64_t improper = 0;  // improperly formatted lines
  uint64_t matched = 0;
  uint64_t mismatched = 0;  // kDamaged among them
  uint64_t damaged = 0;
  uint64_t unreadable = 0;
};

class LinesInOrder;
class ProgressLine;
struct RunOptions;

// Whether the percent figure of a large file may show: on a console, unless
// -n, and only where every result line is written (not with --quiet or
// --status), since it stands behind the file's name.
bool ResultsShowPercent(const RunOptions& options);

// The result lines of a run of -c or -a and its messages, with whether every
// list passed.
class CheckResults {
 public:
  // Messages go in order with the lines of `lines`.
  CheckResults(const RunOptions& options, LinesInOrder& lines, ProgressLine& progress)
      : options(options), lines(lines), progress(progress) {}

  // With a digest option, a list's lines of other digests are improper.
  bool DigestIsChecked(DigestKind kind) const;
  // The digest the run's option names, or null.
  const DigestAlgorithm* ChosenDigest() const;

  // The result of a file from its outcome, why it was not hashed (as
  // HostLastFileError gives it) and, when hashed, whether its digest is the
  // one expected.
  CheckResult ResultOf(HashOutcome outcome, HostError error, bool digestMatches) const;

  // The start of a result line: the name, escaped as a -u line escapes it,
  // and ": ". Only before the percent figure: EndResult writes it otherwise.
  void BeginResultLine(const char* name);
  // The percent figure of the large file `name` while it is checked, behind
  // its name, which goes out with the first figure.
  void ShowPercent(const char* name, int percent, bool shownBefore);

  // Counts `result` in `tally` and writes what it calls for: for a file that
  // could not be read "hashtally: NAME: reason" on standard error (even with
  // --status), then the result line unless --status, or --quiet and OK.
  // `percentShown`: BeginResultLine wrote the name, and the percent figure
  // stands behind it; the reason then follows the line.
  void EndResult(const char* name, CheckResult result, HostError error, bool percentShown,
                 ListTally* tally);

  // With --warn, names the improperly formatted line `lineNumber` of
  // `listName`; in order with the result lines.
  void WarnImproperLine(const char* listName, uint64_t lineNumber);

  // A list that could not be opened or read: "hashtally: NAME: reason", in
  // order with the result lines. The run's status becomes 1.
  void ReportListError(const char* listName, const char* reason);

  // Once every result of the list `listName` is written: its summary on
  // standard error (no entry at all; unless --status, the count of each kind
  // of failure, and with --ignore-missing a list that verified no file).
  // False when the list fails the run; the run's status becomes 1.
  bool FinishListTally(const char* listName, const ListTally& tally);

  // 0 when every list passed, 1 otherwise.
  int Status() const { return allPassed ? 0 : 1; }

 private:
  bool LineShown(CheckResult result) const;
  void WriteMessage(const std::string& text);
  void WriteCount(uint64_t count, const char* one, const char* many);

  const RunOptions& options;
  LinesInOrder& lines;
  ProgressLine& progress;
  bool allPassed = true;
};

#endif
