/*
 * Turns the outcome of each checked file into a result, counts it in the list's tally, and writes
 * the result line and messages the options ask for. A large file may first get percent figures
 * through ShowPercent; then ResultOf gives a result, which EndResult counts and writes, and
 * FinishListTally judges the tally at the end of the list. Warnings about the list itself are
 * queued in `lines`, so they keep their place among results still pending, while the other
 * messages are written at once. Nothing here sets `allPassed` back to true, so one failing list
 * decides the run's status.
 */
#include "output/check_results.h"

#include <cstdio>

#include "output/lines_in_order.h"
#include "output/percent.h"
#include "output/progress.h"
#include "output/unix_names.h"
#include "run/run_state.h"

namespace {

// A message about a list: its name escaped as a result line escapes a file's,
// so that no name can break the message into lines.
std::string Message(const char* name, const std::string& what) {
  return std::string("hashtally: ") + name + ": " + what + "\n";
}

std::string ListMessage(const char* listName, const std::string& what) {
  return Message(MarkedUnixName(listName).c_str(), what);
}

// A damaged file counts both as mismatched and as damaged, so `mismatched` alone is enough to fail
// the list. A missing one counts nowhere: it does not fail the list, but does not help it pass
// either.
void Count(CheckResult result, ListTally* tally) {
  switch (result) {
    case CheckResult::kOk: ++tally->matched; break;
    case CheckResult::kFailed: ++tally->mismatched; break;
    case CheckResult::kChanged: ++tally->mismatched; break;
    case CheckResult::kDamaged:
      ++tally->mismatched;
      ++tally->damaged;
      break;
    case CheckResult::kUnreadable: ++tally->unreadable; break;
    case CheckResult::kMissing: break;
  }
}

}  // namespace

bool ResultsShowPercent(const RunOptions& options) {
  return !options.noPercent && !options.quiet && !options.status && HostOutputIsConsole();
}

// A message on standard error after everything written to standard output
// so far, and before what follows, also when both go to one file (where the
// Windows C library may buffer standard error).
void CheckResults::WriteMessage(const std::string& text) {
  std::fflush(stdout);
  progress.ClearBeforeError();
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void CheckResults::WriteCount(uint64_t count, const char* one, const char* many) {
  if (count == 0) return;
  WriteMessage("hashtally: WARNING: " + std::to_string(count) + " " + (count == 1 ? one : many) +
               "\n");
}

bool CheckResults::LineShown(CheckResult result) const {
  if (options.status || result == CheckResult::kMissing) return false;
  return !(options.quiet && result == CheckResult::kOk);
}

bool CheckResults::DigestIsChecked(DigestKind kind) const {
  return options.digest == nullptr || kind == options.digest->kind;
}

const DigestAlgorithm* CheckResults::ChosenDigest() const { return options.digest; }

CheckResult CheckResults::ResultOf(HashOutcome outcome, HostError error, bool digestMatches) const {
  if (outcome == HashOutcome::kHashed) return digestMatches ? CheckResult::kOk : CheckResult::kFailed;
  // Only an open that failed because there is no such file counts as missing. A file that opens
  // but cannot be read stays unreadable, even with --ignore-missing.
  bool missing = outcome == HashOutcome::kOpenFailed && HostErrorIsNoFile(error);
  return options.ignoreMissing && missing ? CheckResult::kMissing : CheckResult::kUnreadable;
}

void CheckResults::BeginResultLine(const char* name) {
  progress.ClearBeforeOutput();
  if (NameNeedsEscape(name)) std::putchar('\\');
  WriteUnixName(name);
  std::fputs(": ", stdout);
}

void CheckResults::ShowPercent(const char* name, int percent, bool shownBefore) {
  if (!shownBefore) BeginResultLine(name);
  WritePercentFigure(progress, percent, shownBefore);
}

void CheckResults::EndResult(const char* name, CheckResult result, HostError error,
                             bool percentShown, ListTally* tally) {
  bool begun = percentShown;
  // Indexed by the value of CheckResult, so the order must follow the enum. The empty word is that
  // of kMissing, for which LineShown is false.
  static const char* const kWords[] = {"OK", "FAILED", "FAILED open or read", "", "CHANGED", "DAMAGED"};
  // Closes the line a percent figure may have left open, and takes the progress line away before a
  // result line is written.
  progress.FileLineEnding(LineShown(result));
  Count(result, tally);
  std::string reason;
  if (result == CheckResult::kUnreadable) {
    reason = Message(MarkedUnixName(name).c_str(), HostErrorText(error));
  }
  // The reason goes before the line, unless the line stands begun already.
  if (!reason.empty() && !begun) WriteMessage(reason);
  if (LineShown(result)) {
    // The cursor goes back to where the figure began, so the word follows "name: " directly.
    if (percentShown) ErasePercentFigure(false);
    if (!begun) BeginResultLine(name);
    std::fputs(kWords[static_cast<int>(result)], stdout);
    std::putchar('\n');
  }
  // A begun line is completed first, since the reason would otherwise split it.
  if (!reason.empty() && begun) WriteMessage(reason);
}

void CheckResults::WarnImproperLine(const char* listName, uint64_t lineNumber) {
  if (!options.warn) return;
  const char* digest = RunDigest(options).name;
  lines.AddText(true, ListMessage(listName, std::to_string(lineNumber) +
                                                ": improperly formatted " + digest +
                                                " checksum line"));
}

void CheckResults::ReportListError(const char* listName, const char* reason) {
  lines.AddText(true, ListMessage(listName, reason));
  allPassed = false;
}

// The summary is written at once, not through `lines`, so the list's pending lines must be
// finished before this call.
bool CheckResults::FinishListTally(const char* listName, const ListTally& tally) {
  // With 3 entries, 2 matched and 1 missing the list passes; with all 3 missing it fails, as
  // `matched` is 0. Improper lines fail it only with --strict.
  bool passed = tally.entries != 0 && tally.matched != 0 && tally.mismatched == 0 &&
                tally.unreadable == 0 && (!options.strict || tally.improper == 0);
  if (!passed) allPassed = false;
  if (tally.entries == 0) {
    WriteMessage(ListMessage(listName, "no properly formatted checksum lines found"));
    return passed;
  }
  if (options.status) return passed;
  WriteCount(tally.improper, "line is improperly formatted", "lines are improperly formatted");
  WriteCount(tally.unreadable, "listed file could not be read", "listed files could not be read");
  WriteCount(tally.mismatched, "computed checksum did NOT match", "computed checksums did NOT match");
  if (options.ignoreMissing && tally.matched == 0) {
    WriteMessage(ListMessage(listName, "no file was verified"));
  }
  return passed;
}
