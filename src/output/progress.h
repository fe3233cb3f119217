// The progress line of a run of -r, -c or -a whose standard error is a
// console: files and bytes done and the rate, and once the run knows how many
// files it has in all, the share done and the time left. It stands alone on
// the last line of the console, is rewritten in place a few times a second
// from the thread that writes the lines, and is erased before any line goes
// to the same console. Everything here runs on that one thread.
//
// When standard output goes to the same console, the line is drawn only
// while no line of the listing is open: the start of a file's line (its
// name) is held back until its percent figure or its end is written, and the
// line is drawn only once the listing has stood still for a moment, so that
// lines that stream past do not make it flicker.
#ifndef HASHTALLY_OUTPUT_PROGRESS_H
#define HASHTALLY_OUTPUT_PROGRESS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

// What one progress line shows.
struct ProgressFigures {
  uint64_t files;         // whose lines are written
  uint64_t bytes;         // hashed, of those files
  uint64_t milliseconds;  // since the run began
  uint64_t total;         // files the run will write lines for; 0: not known
};

// The text of the line, shorter than `width` columns so that it never wraps:
// "12 files, 3.4 MiB, 1.2 MiB/s, 40% of 30, 0:05 left". What does not fit is
// left off from the end; the share and the time left only with a total.
std::string FormatProgress(const ProgressFigures& figures, size_t width);

struct RunTotals;

// The run's progress line: what it has shown, and the files and lists behind
// its figures. One object for the run, on the thread that writes the lines.
class ProgressLine {
 public:
  // The bytes of the figures are those of `totals`, as they grow.
  explicit ProgressLine(const RunTotals& totals) : totals(totals) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // From now on, shows the line when `wanted` (decided by the run once its
  // switches are set: a run of -r, -c or -a, without -n, which -u implies,
  // and without --status) and standard error is a console.
  void Start(bool wanted);
  // Erases the line and draws no more: before the run's last words and the
  // pause.
  void Stop();

  // Draws the line when it is due. Cheap when it is not: one look at the clock.
  void Tick();
  // Milliseconds until the line is due, at least 1; what a wait for a file
  // may last before it calls Tick.
  uint32_t UntilDue() const;

  // Erases the line before a write that goes to the same console: one to
  // standard output (only when it is the same console), or to standard error.
  void ClearBeforeOutput();
  void ClearBeforeError();

  // The count of files the run will write lines for: one more found by the
  // walk or read from a list.
  void FileFound() { ++found; }
  // Every file is found: the count is the total.
  void WalkEnded() { walkEnded = true; }

  // A file's line on standard output. Its start is written by `write(text)`,
  // at once or, while the line may stand on the same console, once
  // ContinueFileLine is called (`text` must live until then). The percent
  // figure calls it: from then on the file's line stands open.
  // FileLineEnding comes before the rest of the line goes out, `written`
  // unless the file gets no line at all: it writes a start held back and
  // counts the file as done.
  void BeginFileLine(void (*write)(const char*), const char* text);
  void ContinueFileLine();
  void FileLineEnding(bool written = true);

 private:
  friend class ListProgress;

  uint64_t KnownTotal() const;
  uint32_t UntilDue(uint32_t now) const;
  void Draw(uint32_t now);
  void Erase();

  const RunTotals& totals;
  bool shown = false;   // the run shows the line
  bool shares = false;  // standard output goes to the same console
  uint32_t start = 0;
  uint32_t lastDraw = 0;
  bool drawnOnce = false;
  uint32_t lastLineEnd = 0;  // when a file's line last ended
  size_t drawnColumns = 0;   // of the line on the console; 0: none stands there

  uint64_t files = 0;  // done
  uint64_t found = 0;
  bool walkEnded = false;
  bool listsRead = false;

  // The list being read.
  bool inList = false;
  uint64_t foundBeforeList = 0;
  uint64_t listSize = 0;  // 0: not known
  uint64_t listAt = 0;

  // A file line's start held back, and whether one stands open.
  void (*heldWrite)(const char*) = nullptr;
  const char* heldText = nullptr;
  bool lineOpen = false;
};

// A list being read, for as long as the object lives: the entries found in it
// so far stand for the share of its bytes read, so that the total counts the
// entries still to come. kNoFile: a stream of no known size.
class ListProgress {
 public:
  ListProgress(ProgressLine& line, HostFile list);
  ~ListProgress();
  ListProgress(const ListProgress&) = delete;
  ListProgress& operator=(const ListProgress&) = delete;
  // The list is read up to `offset`: every entry before it is found.
  void At(uint64_t offset) { line.listAt = offset; }

 private:
  ProgressLine& line;
};

#endif
