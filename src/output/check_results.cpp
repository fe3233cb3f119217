#include "output/check_results.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/lines_in_order.h"
#include "output/percent.h"
#include "output/progress.h"
#include "run/run_state.h"
#include "output/unix_names.h"

namespace {

bool allPassed = true;

// A message on standard error after everything written to standard output
// so far, and before what follows, also when both go to one file (where the
// Windows C library may buffer standard error).
void WriteMessage(const std::string& text) {
  std::fflush(stdout);
  ClearProgressBeforeError();
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// A message about a list: its name escaped as a result line escapes a file's,
// so that no name can break the message into lines.
std::string Message(const char* name, const std::string& what) {
  return std::string("hashtally: ") + name + ": " + what + "\n";
}

std::string ListMessage(const char* listName, const std::string& what) {
  return Message(MarkedUnixName(listName).c_str(), what);
}

void WriteCount(uint64_t count, const char* one, const char* many) {
  if (count == 0) return;
  WriteMessage("hashtally: WARNING: " + std::to_string(count) + " " + (count == 1 ? one : many) +
               "\n");
}

bool LineShown(CheckResult result) {
  if (runOptions.status || result == CheckResult::kMissing) return false;
  return !(runOptions.quiet && result == CheckResult::kOk);
}

void Count(CheckResult result, ListTally* tally) {
  switch (result) {
    case CheckResult::kOk: ++tally->matched; break;
    case CheckResult::kFailed: ++tally->mismatched; break;
    case CheckResult::kUnreadable: ++tally->unreadable; break;
    case CheckResult::kMissing: break;
  }
}

}  // namespace

bool DigestIsChecked(DigestKind kind) {
  if (runOptions.md5) return kind == DigestKind::kMd5;
  if (runOptions.sha256) return kind == DigestKind::kSha256;
  return true;
}

void HashWith(DigestKind kind) {
  if (RunEngine().algorithm->kind == kind) return;
  SwitchLinesTo(SelectLaneEngine(kind, std::getenv("HASHTALLY_SIMD")));
}

bool DigestTextIs(const char* digestText, const unsigned char* expected, unsigned size) {
  char expectedText[2 * kLongestDigest + 1];
  DigestToText(expected, size, expectedText);
  return std::strcmp(digestText, expectedText) == 0;
}

namespace {

const char* streamName = nullptr;  // of the file being hashed in one stream
bool streamPercentShown = false;   // on its line

void ShowStreamPercent(uint64_t bytesRead, uint64_t fileSize) {
  if (!streamPercentShown) BeginResultLine(streamName);
  WritePercentFigure(PercentDone(bytesRead, fileSize), streamPercentShown);
  streamPercentShown = true;
}

}  // namespace

StreamHashed HashInOneStream(const char* lineName, const char* nameToOpen, bool showPercent) {
  streamName = lineName;
  streamPercentShown = false;
  FileHasher hasher(RunEngine(), showPercent ? ShowStreamPercent : nullptr);
  StreamHashed hashed{hasher.HashFile(nullptr, nameToOpen), 0, false, ""};
  hashed.error = hasher.Error();
  hashed.percentShown = streamPercentShown;
  if (hashed.outcome == HashOutcome::kHashed) {
    runTotals.totalBytes += hasher.BytesRead();
    runTotals.totalMilliseconds += hasher.Milliseconds();
    std::strcpy(hashed.digestText, hasher.DigestText());
  }
  return hashed;
}

CheckResult ResultOf(HashOutcome outcome, HostError error, bool digestMatches) {
  if (outcome == HashOutcome::kHashed) return digestMatches ? CheckResult::kOk : CheckResult::kFailed;
  bool missing = outcome == HashOutcome::kOpenFailed && HostErrorIsNoFile(error);
  return runOptions.ignoreMissing && missing ? CheckResult::kMissing : CheckResult::kUnreadable;
}

bool ResultsShowPercent() {
  return !runOptions.noPercent && !runOptions.quiet && !runOptions.status && HostOutputIsConsole();
}

void BeginResultLine(const char* name) {
  ClearProgressBeforeOutput();
  if (NameNeedsEscape(name)) std::putchar('\\');
  WriteUnixName(name);
  std::fputs(": ", stdout);
}

void EndResult(const char* name, CheckResult result, HostError error, bool percentShown,
               ListTally* tally) {
  bool begun = percentShown;
  static const char* const kWords[] = {"OK", "FAILED", "FAILED open or read"};
  FileLineEnding(LineShown(result));
  Count(result, tally);
  std::string reason;
  if (result == CheckResult::kUnreadable) {
    reason = Message(MarkedUnixName(name).c_str(), HostErrorText(error));
  }
  // The reason goes before the line, unless the line stands begun already.
  if (!reason.empty() && !begun) WriteMessage(reason);
  if (LineShown(result)) {
    if (percentShown) ErasePercentFigure(false);
    if (!begun) BeginResultLine(name);
    std::fputs(kWords[static_cast<int>(result)], stdout);
    std::putchar('\n');
  }
  if (!reason.empty() && begun) WriteMessage(reason);
}

void WarnImproperLine(const char* listName, uint64_t lineNumber) {
  if (!runOptions.warn) return;
  const char* digest = runOptions.sha256 ? "SHA256" : "MD5";
  QueueWarning(ListMessage(
      listName, std::to_string(lineNumber) + ": improperly formatted " + digest + " checksum line"));
}

void ReportListError(const char* listName, const char* reason) {
  QueueWarning(ListMessage(listName, reason));
  allPassed = false;
}

bool FinishListTally(const char* listName, const ListTally& tally) {
  bool passed = tally.entries != 0 && tally.matched != 0 && tally.mismatched == 0 &&
                tally.unreadable == 0 && (!runOptions.strict || tally.improper == 0);
  if (!passed) allPassed = false;
  if (tally.entries == 0) {
    WriteMessage(ListMessage(listName, "no properly formatted checksum lines found"));
    return passed;
  }
  if (runOptions.status) return passed;
  WriteCount(tally.improper, "line is improperly formatted", "lines are improperly formatted");
  WriteCount(tally.unreadable, "listed file could not be read", "listed files could not be read");
  WriteCount(tally.mismatched, "computed checksum did NOT match", "computed checksums did NOT match");
  if (runOptions.ignoreMissing && tally.matched == 0) {
    WriteMessage(ListMessage(listName, "no file was verified"));
  }
  return passed;
}

int CheckStatus() { return allPassed ? 0 : 1; }
