/*
 * Writes the lines of files in the order they were submitted, while workers hash the later ones
 * ahead. Add submits a file and drains finished lines from the front; WriteOldest begins, updates
 * and ends one line through the writer's callbacks. The begun, percentShown and lastShown fields
 * describe just the oldest file, so EndOldest must run before another line begins.
 */
#include "frontend/lines_in_order.h"

#include <new>

#include "frontend/run_state.h"

std::unique_ptr<LinesInOrder> LinesInOrder::Create(const Md5LaneEngine& engine, unsigned workers,
                                                   const LineWriter& writer) {
  try {
    std::unique_ptr<FilesInFlight> inFlight(new FilesInFlight(engine, workers));
    return std::unique_ptr<LinesInOrder>(new LinesInOrder(std::move(inFlight), writer));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void LinesInOrder::Add(const char* name, const char* label, bool alone) {
  while (inFlight->IsFull()) WriteOldest(true);
  // With no file handle or memory left, the files in flight give theirs back
  // first.
  while (!inFlight->Submit(name, label, alone)) WriteOldest(true);
  // Stops at the first unfinished file, whose line has been begun by then.
  while (!inFlight->IsEmpty() && WriteOldest(false)) {
  }
}

void LinesInOrder::BeginOldest() {
  if (begun) return;
  begun = true;
  percentShown = false;
  lastShown = timeGetTime();
  writer.begin(inFlight->OldestName());
}

// Milliseconds until the percent figure is due again.
uint32_t LinesInOrder::UntilNextPercent() const {
  DWORD shown = static_cast<DWORD>(timeGetTime() - lastShown);
  // After 300 ms the wait is 700; once overdue it is 1, as 0 would make WriteOldest spin.
  return shown >= 1000 ? 1 : 1000 - shown;
}

void LinesInOrder::ShowOldestProgress() {
  if (!writer.percent || !OldestIsLarge()) return;
  DWORD now = timeGetTime();
  // The unsigned difference stays right when the timer wraps.
  if (static_cast<DWORD>(now - lastShown) < 1000) return;
  writer.showPercent(PercentDone(inFlight->OldestBytesRead(), inFlight->OldestSize()), percentShown);
  percentShown = true;
  lastShown = now;
}

void LinesInOrder::EndOldest() {
  HashOutcome outcome = inFlight->OldestOutcome();
  char digestText[33] = "";
  if (outcome == HashOutcome::kHashed) {
    runTotals.totalBytes += inFlight->OldestBytesRead();
    DigestToText(inFlight->OldestDigest(), digestText);
  }
  writer.end(inFlight->OldestName(), outcome, digestText, OldestIsLarge(), percentShown);
  inFlight->ReleaseOldest();
  begun = false;
}

bool LinesInOrder::WriteOldest(bool wait) {
  BeginOldest();
  while (!inFlight->WaitForOldest(wait ? UntilNextPercent() : 0)) {
    ShowOldestProgress();
    if (!wait) return false;
  }
  EndOldest();
  return true;
}

void LinesInOrder::Finish() {
  while (!inFlight->IsEmpty()) WriteOldest(true);
  uint64_t busy = inFlight->BusyMilliseconds();
  // Busy time is cumulative: after 500, a later 800 adds just 300.
  runTotals.totalMilliseconds += busy - millisecondsCounted;
  millisecondsCounted = busy;
}
