// Lines written in the order their files were handed in, while workers hash
// the files ahead: each line is begun once the line before it is complete,
// and the percent figure of a large file counts while that file is hashed.
// Texts between the lines (directory lines, warnings) wait behind the files
// handed in before them. The listing and -c share it; each brings its own way
// to write a line.
#ifndef HASHTALLY_OUTPUT_LINES_IN_ORDER_H
#define HASHTALLY_OUTPUT_LINES_IN_ORDER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "pipeline/file_hasher.h"
#include "pipeline/files_in_flight.h"
#include "host/host.h"

struct LineWriter {
  // The start of the oldest file's line, before its file is done.
  void (*begin)(const char* label);
  // The percent figure of a large file; `shownBefore` when one stands already.
  void (*showPercent)(int percent, bool shownBefore);
  // The rest of the line: `digestText` is empty unless the file was hashed.
  void (*end)(const char* label, HashOutcome outcome, const char* digestText, bool large,
              bool percentShown);
  bool percent;  // whether large files show the percent figure at all
};

class LinesInOrder {
 public:
  // Null when the memory for the files in flight cannot be had: one stream
  // needs none.
  static std::unique_ptr<LinesInOrder> Create(const LaneEngine& engine, unsigned workers,
                                              const LineWriter& writer);

  // Queues the line of `name` in `directory` (null: the working directory),
  // shown as `label`; writes the lines that are complete by then.
  void Add(HostDirectory directory, const char* name, const char* label);
  // Queues `text` to follow the lines of the files added so far, on standard
  // output or, as a warning, on standard error. Beyond a bounded size of
  // waiting texts, waits for lines to be written first.
  void AddText(bool warning, const std::string& text);
  // Queues a call of `call(argument)` to follow the lines of the files added
  // so far, as a text would.
  void AddCall(void (*call)(void*), void* argument);
  // Writes the oldest line; when `wait` is false, only as far as its file
  // is done. True when the line is complete. Only while not empty.
  bool WriteOldest(bool wait);
  bool IsEmpty() const { return inFlight->IsEmpty(); }
  // While the writer ends a line: why its file was not hashed, as
  // HostLastFileError gives it.
  HostError OldestError() const { return inFlight->OldestError(); }
  // Writes every line and text still pending and adds the hashing time to
  // the run's totals.
  void Finish();

 private:
  LinesInOrder(std::unique_ptr<FilesInFlight> inFlight, const LineWriter& writer,
               unsigned digestSize)
      : inFlight(std::move(inFlight)), writer(writer), digestSize(digestSize) {}
  bool OldestIsLarge() const { return inFlight->OldestSize() > kIndicatorThreshold; }
  uint32_t UntilNextDisplay() const;
  void BeginOldest();
  void ShowOldestProgress();
  void EndOldest();
  void WriteTextsDue();

  struct Text {
    uint64_t afterLines;  // written once this many lines are
    bool warning;         // to standard error
    std::string text;
    void (*call)(void*);  // instead of the text, when not null
    void* argument;
  };
  void Queue(Text&& text);

  std::unique_ptr<FilesInFlight> inFlight;
  LineWriter writer;
  unsigned digestSize;
  uint64_t millisecondsCounted = 0;
  bool begun = false;         // of the oldest line
  bool percentShown = false;  // of the oldest line
  uint32_t lastShown = 0;
  std::deque<Text> texts;
  size_t textBytes = 0;
  uint64_t linesAdded = 0;
  uint64_t linesWritten = 0;
};

// The run's lines: one LinesInOrder, made by StartLines for the job, or none
// when files are hashed one at a time as their lines are written.
void StartLines(unsigned workers, const LaneEngine& engine, const LineWriter& writer);
LinesInOrder* RunLines();
// The engine the run hashes with, as StartLines was given it.
const LaneEngine& RunEngine();
// Hashes the files handed in from now on with `engine`, of another digest:
// every line pending is written first, and the workers start again.
void SwitchLinesTo(const LaneEngine& engine);

// Writes `text` to the listing, or, as a warning, to standard error, after
// the lines of the files handed in so far and before those handed in next.
void QueueText(const std::string& text);
void QueueWarning(const std::string& text);
// Calls `call(argument)` there, as a text would be written.
void QueueCall(void (*call)(void*), void* argument);

// Writes every line and text still pending, adds the hashing time to the
// run's totals and erases the progress line. Anything written to the listing
// or to standard error other than through the calls above must come after it.
void FinishPendingLines();

// Ends the workers, once every line is written.
void StopLines();

// Runs `open`, a host call that returns `failed` when it opened nothing. One
// that found no file handle or memory free is made once more after every
// file in flight is done: they give theirs back.
template <typename Open, typename Result>
Result OpenWithHandlesOfTheFilesInFlight(Open open, Result failed) {
  Result result = open();
  if (result != failed || !HostOutOfResources()) return result;
  FinishPendingLines();
  return open();
}

// Runs `step`, which allocates memory and may be run again. Memory the files
// in flight hold comes back as their lines are written: while any are in
// flight, a step that finds none is tried again after the oldest line.
template <typename Step>
void WithMemoryOfTheFilesInFlight(Step step) {
  while (true) {
    try {
      step();
      return;
    } catch (const std::bad_alloc&) {
      LinesInOrder* lines = RunLines();
      if (lines == nullptr || lines->IsEmpty()) throw;
      lines->WriteOldest(true);
    }
  }
}

#endif
