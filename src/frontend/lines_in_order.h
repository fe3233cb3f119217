// Lines written in the order their files were handed in, while workers hash
// the files ahead: each line is begun once the line before it is complete,
// and the percent figure of a large file counts while that file is hashed.
// The listing and -c share it; each brings its own way to write a line.
#ifndef HASHTALLY_FRONTEND_LINES_IN_ORDER_H
#define HASHTALLY_FRONTEND_LINES_IN_ORDER_H

#include <cstdint>
#include <memory>

#include "digest/file_hasher.h"
#include "digest/files_in_flight.h"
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
  static std::unique_ptr<LinesInOrder> Create(const Md5LaneEngine& engine, unsigned workers,
                                              const LineWriter& writer);

  // Queues the line of `name`, in the working directory, shown as `label`
  // (`alone`: no other file of its directory follows); writes the lines that
  // are complete by then.
  void Add(const char* name, const char* label, bool alone = false);
  // Opens the files added that still wait to be opened.
  void OpenWaiting() { inFlight->OpenWaiting(); }
  // Writes the oldest line; when `wait` is false, only as far as its file
  // is done. True when the line is complete. Only while not empty.
  bool WriteOldest(bool wait);
  bool IsEmpty() const { return inFlight->IsEmpty(); }
  // Writes every line still pending and adds the hashing time to the run's
  // totals.
  void Finish();

 private:
  LinesInOrder(std::unique_ptr<FilesInFlight> inFlight, const LineWriter& writer)
      : inFlight(std::move(inFlight)), writer(writer) {}
  bool OldestIsLarge() const { return inFlight->OldestSize() > kIndicatorThreshold; }
  uint32_t UntilNextPercent() const;
  void BeginOldest();
  void ShowOldestProgress();
  void EndOldest();

  std::unique_ptr<FilesInFlight> inFlight;
  LineWriter writer;
  uint64_t millisecondsCounted = 0;
  bool begun = false;         // of the oldest line
  bool percentShown = false;  // of the oldest line
  DWORD lastShown = 0;
};

#endif
