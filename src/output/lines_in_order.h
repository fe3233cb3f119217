// Lines written in the order their files were handed in. With workers, the
// files are hashed ahead: each line is begun once the line before it is
// complete, and the percent figure of a large file counts while that file is
// hashed; texts between the lines (directory lines, warnings) wait behind the
// files handed in before them. With none, each file is hashed in one stream
// as it is handed in, while its line is written. Every job writes its lines
// through it, each with its own way to write a line; the choice between one
// stream and the workers is made here alone.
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

class ProgressLine;
struct RunTotals;

// A file's line, once its file is done.
struct FileDone {
  const char* label;  // as it was handed in (its name when handed in without one)
  HashOutcome outcome;
  HostError error;              // why it was not hashed, as HostLastFileError gives it
  const unsigned char* digest;  // `digestSize` bytes, when hashed
  unsigned digestSize;
  const char* digestText;  // the digest's hexadecimal digits; empty unless hashed
  bool large;              // over kIndicatorThreshold
  bool percentShown;       // a percent figure stands on the line
};

// A job's way to write the line of each file, called in the order the files
// were handed in.
class LineWriter {
 public:
  // The start of the oldest file's line, before its file is done.
  virtual void BeginLine(const char* label) = 0;
  // The percent figure of a large file; `shownBefore` when one stands already.
  virtual void ShowPercent(int percent, bool shownBefore) = 0;
  // The rest of the line.
  virtual void EndLine(const FileDone& file) = 0;

 protected:
  ~LineWriter() = default;
};

// What the lines of a run are made with.
struct LinesSetup {
  ProgressLine& progress;  // moved between reads and after each line
  RunTotals& totals;       // the bytes and time hashed are added to them
  unsigned workers;        // threads hashing side by side; 0: one stream
  LaneEngine engine;       // of the run's digest
};

class LinesInOrder : private ReadWatcher {
 public:
  // Lines written by `writer`; `percent`: whether large files show the
  // percent figure at all. With workers the files in flight are made here,
  // unless their memory cannot be had: one stream needs little.
  LinesInOrder(LineWriter& writer, bool percent, const LinesSetup& setup);
  LinesInOrder(const LinesInOrder&) = delete;
  LinesInOrder& operator=(const LinesInOrder&) = delete;

  // Queues the line of `name` in `directory` (null: the working directory),
  // shown as `label` (null: `name`); writes the lines that are complete by
  // then. In one stream the file is hashed and its line written now.
  void Add(HostDirectory directory, const char* name, const char* label);
  // Queues `text` to follow the lines of the files added so far, on standard
  // output or, as a warning, on standard error. Beyond a bounded size of
  // waiting texts, waits for lines to be written first.
  void AddText(bool warning, const std::string& text);
  // Queues a call of `call(argument)` to follow the lines of the files added
  // so far, as a text would.
  void AddCall(void (*call)(void*), void* argument);

  // Writes every line and text still pending, adds the hashing time to the
  // run's totals and erases the progress line. Anything written to the
  // listing or to standard error other than through the calls above must
  // come after it.
  void FinishPending();

  // Hashes the files added from now on with the digest `kind`: when that is
  // another digest, every line pending is written first, and the workers
  // start again with its engine.
  void HashWith(DigestKind kind);
  const LaneEngine& Engine() const { return engine; }

  // Who gives back a file handle of its own when a file or a directory
  // finds none free: `call(context)`, true when it gave one back. The walk
  // gives back the directories it keeps.
  struct HandleGiver {
    bool (*call)(void* context);
    void* context;
  };
  void TakeHandlesFrom(HandleGiver giver) { handleGiver = giver; }

  // The one answer to a want of file handles: the giver gives back a
  // handle, or else the oldest file in flight is done and its line
  // written, with its handle given back. False when neither can be: the
  // open that found none then fails for good.
  bool MakeRoomForHandles();

  // Ends the workers, once every line is written; nothing is added after.
  void Stop() { inFlight.reset(); }

  // Runs `step`, which allocates memory and may be run again. Memory the
  // files in flight hold comes back as their lines are written: while any
  // are in flight, a step that finds none is tried again after the oldest
  // line. With none in flight, std::bad_alloc goes on.
  template <typename Step>
  void WithMemory(Step step) {
    while (true) {
      try {
        step();
        return;
      } catch (const std::bad_alloc&) {
        if (IsEmpty()) throw;
        WriteOldest(true);
      }
    }
  }

 private:
  struct Text {
    uint64_t afterLines;  // written once this many lines are
    bool warning;         // to standard error
    std::string text;
    void (*call)(void*);  // instead of the text, when not null
    void* argument;
  };

  void StartHashing();
  bool IsEmpty() const { return !inFlight || inFlight->IsEmpty(); }
  void HashHere(HostDirectory directory, const char* name, const char* label);
  void BetweenReads() override;
  void Progress(uint64_t bytesRead, uint64_t fileSize) override;
  void EndLine(const char* label, HashOutcome outcome, HostError error,
               const unsigned char* digest, bool large);
  // Writes the oldest line; when `wait` is false, only as far as its file
  // is done. True when the line is complete. Only while not empty.
  bool WriteOldest(bool wait);
  bool OldestIsLarge() const { return inFlight->OldestSize() > kIndicatorThreshold; }
  uint32_t UntilNextDisplay() const;
  void BeginOldest();
  void ShowOldestProgress();
  void EndOldest();
  void Queue(Text&& text);
  void WriteText(bool warning, const std::string& text);
  void WriteTextsDue();

  LineWriter& writer;
  bool percent;
  ProgressLine& progress;
  RunTotals& totals;
  unsigned workers;
  LaneEngine engine;
  std::unique_ptr<FilesInFlight> inFlight;       // none: one stream
  std::unique_ptr<unsigned char[]> streamBuffer;  // one stream's reads, once it is needed
  uint64_t millisecondsCounted = 0;  // of the files in flight's busy time
  bool begun = false;                // of the oldest line
  bool percentShown = false;         // of the oldest line
  uint32_t lastShown = 0;
  std::deque<Text> texts;
  size_t textBytes = 0;
  HandleGiver handleGiver{nullptr, nullptr};
  uint64_t linesAdded = 0;
  uint64_t linesWritten = 0;
};

#endif
