// -c: each list is read as a stream, chunk by chunk; its entries are hashed as
// a listing's files are (one stream, or workers with the files in flight) and
// their result lines written in list order.
#include "run/check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "pipeline/file_hasher.h"
#include "lists/check_line.h"
#include "output/check_results.h"
#include "output/lines_in_order.h"
#include "lists/list_reader.h"
#include "lists/listed_names.h"
#include "output/percent.h"
#include "output/progress.h"
#include "run/run_state.h"
#include "output/unix_names.h"
#include "host/host.h"

namespace {

// Longer than any path a host opens: such an entry fails without taking a
// place in the queue, so that the queue's memory stays small.
constexpr size_t kLongestName = 4095;

// A list whose results are still being written, and what they came to.
struct ListRecord {
  std::string name;  // as its messages name it
  ListTally tally;
  bool readFailed = false;
};

// Oldest first: a list's summary follows its last result line.
std::deque<ListRecord> lists;

struct Entry {
  std::string name;
  ListedDigest digest;
  ListRecord* list;
};

bool showPercent = false;  // on a console, unless -n, --quiet or --status

CheckResult Compare(HashOutcome outcome, HostError error, const char* digestText,
                    const ListedDigest& expected) {
  bool matches = outcome == HashOutcome::kHashed &&
                 DigestTextIs(digestText, expected.bytes, expected.size);
  return ResultOf(outcome, error, matches);
}

// One stream: each file is hashed, then its line written.
void CheckInOneStream(const Entry& entry) {
  std::string converted;
  const char* nameToOpen = ListedNameToOpen(nullptr, entry.name, &converted);
  StreamHashed hashed = HashInOneStream(entry.name.c_str(), nameToOpen, showPercent);
  CheckResult result = Compare(hashed.outcome, hashed.error, hashed.digestText, entry.digest);
  EndResult(entry.name.c_str(), result, hashed.error, hashed.percentShown, &entry.list->tally);
}

// ---------------------------------------------------------------------------
// With workers: files are opened as the list names them and hashed ahead;
// `queued` holds what each file in flight is expected to give, oldest first.

std::deque<Entry> queued;

void BeginQueuedLine(const char*) {}

void ShowQueuedPercent(int percent, bool shownBefore) {
  if (!shownBefore) BeginResultLine(queued.front().name.c_str());
  WritePercentFigure(percent, shownBefore);
}

void EndQueuedLine(const char*, HashOutcome outcome, const char* digestText, bool,
                   bool percentShown) {
  const Entry& entry = queued.front();
  HostError error = RunLines()->OldestError();
  EndResult(entry.name.c_str(), Compare(outcome, error, digestText, entry.digest), error,
            percentShown, &entry.list->tally);
  queued.pop_front();
}

void CheckAhead(LinesInOrder* lines, Entry&& entry) {
  WithMemoryOfTheFilesInFlight([&entry] { queued.push_back(std::move(entry)); });
  std::string converted;
  lines->Add(nullptr, ListedNameToOpen(nullptr, queued.back().name, &converted), nullptr);
}

// ---------------------------------------------------------------------------
// The list.

void CheckEntry(Entry&& entry) {
  ProgressFileFound();
  if (entry.name.size() > kLongestName) {
    FinishPendingLines();
    EndResult(entry.name.c_str(), ResultOf(HashOutcome::kOpenFailed, kHostNameTooLong, false),
              kHostNameTooLong, false, &entry.list->tally);
    return;
  }
  HashWith(entry.digest.kind);
  if (LinesInOrder* lines = RunLines()) {
    CheckAhead(lines, std::move(entry));
  } else {
    CheckInOneStream(entry);
  }
}

void CheckListed(const ListedDigest& digest, std::string&& name, void* list) {
  CheckEntry({std::move(name), digest, static_cast<ListRecord*>(list)});
}

// Once the list's last result line is written.
void FinishList(void*) {
  const ListRecord& record = lists.front();
  if (!record.readFailed) FinishListTally(record.name.c_str(), record.tally);
  lists.pop_front();
}

void CheckOpenList(HostFile list, const char* name, bool standardInput) {
  WithMemoryOfTheFilesInFlight([name] { lists.push_back({name, ListTally(), false}); });
  ListRecord* record = &lists.back();
  if (!ReadListEntries(list, record->name.c_str(), standardInput, &record->tally, CheckListed,
                       record)) {
    record->readFailed = true;
    ReportListError(name, "read error");
  }
  QueueCall(FinishList, nullptr);
}

}  // namespace

void StartChecks(unsigned workers, const LaneEngine& engine) {
  showPercent = ResultsShowPercent();
  StartLines(workers, engine, {BeginQueuedLine, ShowQueuedPercent, EndQueuedLine, showPercent});
}

void CheckList(HostDirectory directory, const char* name, const char*) {
  HostFile list = HostOpenFile(directory, name);
  if (list == kNoFile) {
    return ReportListError(name, HostErrorText(HostLastFileError()).c_str());
  }
  // The entries are named from the working directory, where the run started.
  CheckOpenList(list, name, false);
  HostCloseFile(list);
}

// A pattern that matches nothing is left to the walk, which ends the run.
bool CheckArgument(const char* argument) {
  if (std::strcmp(argument, "-") == 0) {
    HostFile input = HostStandardInput();
    if (input == kNoFile) {
      ReportListError("standard input", HostErrorText(HostLastFileError()).c_str());
    } else {
      CheckOpenList(input, "standard input", true);
    }
    return true;
  }
  bool named = std::strpbrk(argument, "*?") == nullptr && std::strlen(argument) < MAX_PATH;
  if (!named || GetFileAttributesA(argument) != INVALID_FILE_ATTRIBUTES) return false;
  CheckList(nullptr, argument, argument);
  return true;
}

int FinishChecks() {
  FinishPendingLines();
  std::fflush(stdout);
  return CheckStatus();
}
