#include "output/lines_in_order.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "output/progress.h"
#include "run/run_state.h"

namespace {

// Beyond this the walk waits for lines to be written: a run of empty
// directories behind a large file costs no more memory than this.
constexpr size_t kMostQueuedBytes = 64 * 1024;

// A queued call counts as this many bytes of text.
constexpr size_t kCallBytes = 64;

std::unique_ptr<FilesInFlight> FilesInFlightOrNone(const LaneEngine& engine, unsigned workers,
                                                   FilesInFlight::BetweenReads betweenReads) {
  try {
    return std::unique_ptr<FilesInFlight>(new FilesInFlight(engine, workers, betweenReads));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

LinesInOrder::LinesInOrder(LineWriter& writer, bool percent, const LinesSetup& setup)
    : writer(writer),
      percent(percent),
      progress(setup.progress),
      totals(setup.totals),
      workers(setup.workers),
      engine(setup.engine) {
  StartHashing();
}

// The files in flight with workers, unless their memory cannot be had; else
// one stream, with its read buffer.
void LinesInOrder::StartHashing() {
  millisecondsCounted = 0;
  auto tick = [](void* lines) { static_cast<LinesInOrder*>(lines)->progress.Tick(); };
  if (workers > 0) inFlight = FilesInFlightOrNone(engine, workers, {tick, this});
  if (!inFlight && !streamBuffer) streamBuffer.reset(new unsigned char[FileHasher::kBlockSize]);
}

void LinesInOrder::HashWith(DigestKind kind) {
  if (engine.algorithm->kind == kind) return;
  FinishPending();
  inFlight.reset();
  engine = SelectLaneEngine(kind, std::getenv("HASHTALLY_SIMD"));
  StartHashing();
}

void LinesInOrder::Add(HostDirectory directory, const char* name, const char* label) {
  if (!inFlight) return HashHere(directory, name, label != nullptr ? label : name);
  while (inFlight->IsFull()) WriteOldest(true);
  // With no file handle or memory left, room is made, and the file fails
  // only when none can be.
  bool lastTry = false;
  while (!inFlight->Submit(directory, name, label, lastTry)) lastTry = !MakeRoomForHandles();
  ++linesAdded;
  while (!inFlight->IsEmpty() && WriteOldest(false)) {
  }
}

// ---------------------------------------------------------------------------
// One stream: each file is hashed here, while its line is written.

bool LinesInOrder::MakeRoomForHandles() {
  if (handleGiver.call != nullptr && handleGiver.call(handleGiver.context)) return true;
  if (IsEmpty()) return false;
  WriteOldest(true);
  return true;
}

void LinesInOrder::HashHere(HostDirectory directory, const char* name, const char* label) {
  writer.BeginLine(label);
  percentShown = false;
  FileHasher hasher(engine, streamBuffer.get(), *this, percent);
  HashOutcome outcome = hasher.HashFile(directory, name);
  while (hasher.OpenFoundNoHandle() && MakeRoomForHandles()) outcome = hasher.HashFile(directory, name);
  if (outcome == HashOutcome::kHashed) {
    totals.totalBytes += hasher.BytesRead();
    totals.totalMilliseconds += hasher.Milliseconds();
  }
  EndLine(label, outcome, hasher.Error(), hasher.Digest(), hasher.IsLarge());
}

void LinesInOrder::BetweenReads() { progress.Tick(); }

void LinesInOrder::Progress(uint64_t bytesRead, uint64_t fileSize) {
  writer.ShowPercent(PercentDone(bytesRead, fileSize), percentShown);
  percentShown = true;
}

void LinesInOrder::EndLine(const char* label, HashOutcome outcome, HostError error,
                           const unsigned char* digest, bool large) {
  unsigned size = engine.algorithm->size;
  char digestText[2 * kLongestDigest + 1] = "";
  if (outcome == HashOutcome::kHashed) DigestToText(digest, size, digestText);
  writer.EndLine({label, outcome, error, digest, size, digestText, large, percentShown});
}

// ---------------------------------------------------------------------------
// With workers: the oldest line is written as its file is done.

void LinesInOrder::BeginOldest() {
  if (begun) return;
  begun = true;
  percentShown = false;
  lastShown = HostMilliseconds();
  writer.BeginLine(inFlight->OldestName());
}

// Milliseconds until the percent figure or the progress line is due again.
uint32_t LinesInOrder::UntilNextDisplay() const {
  uint32_t shown = static_cast<uint32_t>(HostMilliseconds() - lastShown);
  return std::min<uint32_t>(shown >= 1000 ? 1 : 1000 - shown, progress.UntilDue());
}

void LinesInOrder::ShowOldestProgress() {
  if (!percent || !OldestIsLarge()) return;
  uint32_t now = HostMilliseconds();
  if (static_cast<uint32_t>(now - lastShown) < 1000) return;
  Progress(inFlight->OldestBytesRead(), inFlight->OldestSize());
  lastShown = now;
}

void LinesInOrder::EndOldest() {
  HashOutcome outcome = inFlight->OldestOutcome();
  if (outcome == HashOutcome::kHashed) totals.totalBytes += inFlight->OldestBytesRead();
  EndLine(inFlight->OldestName(), outcome, inFlight->OldestError(), inFlight->OldestDigest(),
          OldestIsLarge());
  inFlight->ReleaseOldest();
  begun = false;
  ++linesWritten;
  WriteTextsDue();
  progress.Tick();
}

bool LinesInOrder::WriteOldest(bool wait) {
  BeginOldest();
  while (!inFlight->WaitForOldest(wait ? UntilNextDisplay() : 0)) {
    ShowOldestProgress();
    progress.Tick();
    if (!wait) return false;
  }
  EndOldest();
  return true;
}

void LinesInOrder::FinishPending() {
  if (inFlight) {
    while (!inFlight->IsEmpty()) WriteOldest(true);
    WriteTextsDue();
    uint64_t busy = inFlight->BusyMilliseconds();
    totals.totalMilliseconds += busy - millisecondsCounted;
    millisecondsCounted = busy;
  }
  progress.ClearBeforeError();
}

// ---------------------------------------------------------------------------
// Texts between the lines.

// A warning follows everything on standard output before it, also when both
// streams go to one file.
void LinesInOrder::WriteText(bool warning, const std::string& text) {
  if (warning) {
    std::fflush(stdout);
    progress.ClearBeforeError();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);  // the Windows C library may buffer it
  } else {
    progress.ClearBeforeOutput();
    std::fputs(text.c_str(), stdout);
  }
}

void LinesInOrder::Queue(Text&& text) {
  size_t bytes = text.call != nullptr ? kCallBytes : text.text.size();
  while (!IsEmpty() && textBytes + bytes > kMostQueuedBytes) WriteOldest(true);
  if (IsEmpty()) {
    WriteTextsDue();
    if (text.call != nullptr) return text.call(text.argument);
    return WriteText(text.warning, text.text);
  }
  text.afterLines = linesAdded;
  WithMemory([&] { texts.push_back(std::move(text)); });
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
