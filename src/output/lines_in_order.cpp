#include "output/lines_in_order.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "output/progress.h"
#include "run/run_state.h"

namespace {

// Beyond this the walk waits for lines to be written: a run of empty
// directories behind a large file costs no more memory than this.
constexpr size_t kMostQueuedBytes = 64 * 1024;

// A warning follows everything on standard output before it, also when both
// streams go to one file.
void WriteText(bool warning, const std::string& text) {
  if (warning) {
    std::fflush(stdout);
    ClearProgressBeforeError();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);  // the Windows C library may buffer it
  } else {
    ClearProgressBeforeOutput();
    std::fputs(text.c_str(), stdout);
  }
}

std::unique_ptr<LinesInOrder> runLines;
LaneEngine runEngine;
unsigned runWorkers = 0;
LineWriter runWriter{};

}  // namespace

std::unique_ptr<LinesInOrder> LinesInOrder::Create(const LaneEngine& engine, unsigned workers,
                                                   const LineWriter& writer) {
  try {
    std::unique_ptr<FilesInFlight> inFlight(new FilesInFlight(engine, workers));
    return std::unique_ptr<LinesInOrder>(
        new LinesInOrder(std::move(inFlight), writer, engine.algorithm->size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void LinesInOrder::Add(HostDirectory directory, const char* name, const char* label) {
  while (inFlight->IsFull()) WriteOldest(true);
  // With no file handle or memory left, the files in flight give theirs back
  // first.
  while (!inFlight->Submit(directory, name, label)) WriteOldest(true);
  ++linesAdded;
  while (!inFlight->IsEmpty() && WriteOldest(false)) {
  }
}

// A queued call counts as this many bytes of text.
constexpr size_t kCallBytes = 64;

void LinesInOrder::Queue(Text&& text) {
  size_t bytes = text.call != nullptr ? kCallBytes : text.text.size();
  while (!IsEmpty() && textBytes + bytes > kMostQueuedBytes) WriteOldest(true);
  if (IsEmpty()) {
    WriteTextsDue();
    if (text.call != nullptr) return text.call(text.argument);
    return WriteText(text.warning, text.text);
  }
  text.afterLines = linesAdded;
  WithMemoryOfTheFilesInFlight([&] { texts.push_back(std::move(text)); });
  textBytes += bytes;
}

void LinesInOrder::AddText(bool warning, const std::string& text) {
  Queue({0, warning, text, nullptr, nullptr});
}

void LinesInOrder::AddCall(void (*call)(void*), void* argument) {
  Queue({0, false, std::string(), call, argument});
}

void LinesInOrder::WriteTextsDue() {
  while (!texts.empty() && texts.front().afterLines <= linesWritten) {
    Text due = std::move(texts.front());
    texts.pop_front();
    textBytes -= due.call != nullptr ? kCallBytes : due.text.size();
    if (due.call != nullptr) {
      due.call(due.argument);
    } else {
      WriteText(due.warning, due.text);
    }
  }
}

void LinesInOrder::BeginOldest() {
  if (begun) return;
  begun = true;
  percentShown = false;
  lastShown = HostMilliseconds();
  writer.begin(inFlight->OldestName());
}

// Milliseconds until the percent figure or the progress line is due again.
uint32_t LinesInOrder::UntilNextDisplay() const {
  uint32_t shown = static_cast<uint32_t>(HostMilliseconds() - lastShown);
  return std::min<uint32_t>(shown >= 1000 ? 1 : 1000 - shown, ProgressUntilDue());
}

void LinesInOrder::ShowOldestProgress() {
  if (!writer.percent || !OldestIsLarge()) return;
  uint32_t now = HostMilliseconds();
  if (static_cast<uint32_t>(now - lastShown) < 1000) return;
  writer.showPercent(PercentDone(inFlight->OldestBytesRead(), inFlight->OldestSize()), percentShown);
  percentShown = true;
  lastShown = now;
}

void LinesInOrder::EndOldest() {
  HashOutcome outcome = inFlight->OldestOutcome();
  char digestText[2 * kLongestDigest + 1] = "";
  if (outcome == HashOutcome::kHashed) {
    runTotals.totalBytes += inFlight->OldestBytesRead();
    DigestToText(inFlight->OldestDigest(), digestSize, digestText);
  }
  writer.end(inFlight->OldestName(), outcome, digestText, OldestIsLarge(), percentShown);
  inFlight->ReleaseOldest();
  begun = false;
  ++linesWritten;
  WriteTextsDue();
  ProgressTick();
}

bool LinesInOrder::WriteOldest(bool wait) {
  BeginOldest();
  while (!inFlight->WaitForOldest(wait ? UntilNextDisplay() : 0)) {
    ShowOldestProgress();
    ProgressTick();
    if (!wait) return false;
  }
  EndOldest();
  return true;
}

void LinesInOrder::Finish() {
  while (!inFlight->IsEmpty()) WriteOldest(true);
  WriteTextsDue();
  uint64_t busy = inFlight->BusyMilliseconds();
  runTotals.totalMilliseconds += busy - millisecondsCounted;
  millisecondsCounted = busy;
}

void StartLines(unsigned workers, const LaneEngine& engine, const LineWriter& writer) {
  runEngine = engine;
  runWorkers = workers;
  runWriter = writer;
  if (workers > 0) runLines = LinesInOrder::Create(engine, workers, writer);
}

void SwitchLinesTo(const LaneEngine& engine) {
  if (engine.algorithm == runEngine.algorithm) return;
  FinishPendingLines();
  StopLines();
  StartLines(runWorkers, engine, runWriter);
}

LinesInOrder* RunLines() { return runLines.get(); }

const LaneEngine& RunEngine() { return runEngine; }

void QueueText(const std::string& text) {
  if (runLines) return runLines->AddText(false, text);
  WriteText(false, text);
}

void QueueWarning(const std::string& text) {
  if (runLines) return runLines->AddText(true, text);
  WriteText(true, text);
}

void QueueCall(void (*call)(void*), void* argument) {
  if (runLines) return runLines->AddCall(call, argument);
  call(argument);
}

void FinishPendingLines() {
  if (runLines) runLines->Finish();
  ClearProgressBeforeError();
}

void StopLines() { runLines.reset(); }
