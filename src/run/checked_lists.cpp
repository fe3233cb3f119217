/*
 * Turns an opened digest list into calls of the job's sink, and finished files back into result
 * lines. Each list gets a record before its first entry is read, and the sink receives a pointer
 * to it, which the job keeps until the entry's file is done and then passes its tally to EndEntry.
 * The job removes records itself, so one must outlast its entries in flight.
 */
#include "run/checked_lists.h"

#include <cstring>
#include <utility>

namespace {

// Longer than any path a host opens.
constexpr size_t kLongestName = 4095;

}  // namespace

bool IsStandardInput(const char* argument) { return std::strcmp(argument, "-") == 0; }

CheckedLists::CheckedLists(const RunOptions& options, LinesInOrder& lines, ProgressLine& progress,
                           EntrySink onEntry)
    : results(options, lines, progress),
      lines(lines),
      reader(lines, results, progress),
      onEntry(std::move(onEntry)) {}

ListRead CheckedLists::Read(HostDirectory directory, const char* name) {
  HostFile list = HostOpenFile(directory, name);
  // Files in flight hold handles too, so a shortage is retried for as long as `lines` can free
  // some; any other error ends the loop at once.
  while (list == kNoFile && HostOutOfResources() && lines.MakeRoomForHandles()) {
    list = HostOpenFile(directory, name);
  }
  if (list == kNoFile) {
    results.ReportListError(name, HostErrorText(HostLastFileError()).c_str());
    return ListRead::kNotOpened;
  }
  ListRead read = ReadOpen(list, name, false);
  HostCloseFile(list);
  return read;
}

ListRead CheckedLists::ReadStandardInput() {
  const char* name = "standard input";
  HostFile input = HostStandardInput();
  if (input == kNoFile) {
    results.ReportListError(name, HostErrorText(HostLastFileError()).c_str());
    return ListRead::kNotOpened;
  }
  return ReadOpen(input, name, true);
}

ListRead CheckedLists::ReadOpen(HostFile list, const char* name, bool standardInput) {
  // A deque, since adding or removing records at its ends leaves pointers to the others valid.
  lines.WithMemory([&] { records.push_back({name, ListTally(), false}); });
  ListRecord* record = &records.back();
  auto entry = [this, record](const ListedDigest& digest, std::string&& entryName) {
    onEntry(digest, std::move(entryName), record);
  };
  if (reader.Read(list, record->name.c_str(), standardInput, &record->tally, entry)) {
    return ListRead::kWhole;
  }
  // Check::FinishList writes no summary for a list so marked.
  record->readFailed = true;
  results.ReportListError(name, "read error");
  return ListRead::kReadFailed;
}

bool CheckedLists::FailsForItsLength(const std::string& name, ListTally* tally) {
  if (name.size() <= kLongestName) return false;
  // Earlier entries' lines go out first, which keeps list order: a 4096-byte name waits here, one
  // of 4095 is queued normally.
  lines.FinishPending();
  results.EndResult(name.c_str(),
                    results.ResultOf(HashOutcome::kOpenFailed, kHostNameTooLong, false),
                    kHostNameTooLong, false, tally);
  return true;
}

CheckResult CheckedLists::EndEntry(const char* name, const FileDone& file,
                                   const unsigned char* expected, unsigned size, ListTally* tally,
                                   CheckResult mismatch) {
  // Sizes are compared first, so memcmp stays within both digests.
  bool matches = file.outcome == HashOutcome::kHashed && file.digestSize == size &&
                 std::memcmp(file.digest, expected, size) == 0;
  CheckResult result = results.ResultOf(file.outcome, file.error, matches);
  // Only a plain failure becomes `mismatch`; an open or read failure keeps its own result.
  if (result == CheckResult::kFailed) result = mismatch;
  results.EndResult(name, result, file.error, file.percentShown, tally);
  return result;
}
