// The progress line: its text, when it is due, and its drawing and erasing on
// standard error; the file lines whose start it holds back.
#include "output/progress.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "pipeline/file_hasher.h"
#include "run/run_state.h"

namespace {

constexpr uint32_t kFirstDraw = 500;  // ms from the start: a short run never draws
constexpr uint32_t kRefresh = 250;    // ms between draws, and of stillness before one
constexpr uint32_t kNothingDue = 1000;  // ms a wait may last when no drawing can come

std::string Printed(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "512 B", "1.5 KiB", "12 MiB": three figures at most.
std::string Bytes(double value) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t unit = 0;
  while (value >= 999.5 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  const char* format = unit == 0 || value >= 9.95 ? "%.0f " : "%.1f ";
  return Printed(format, value) + kUnits[unit];
}

// "0:05", "12:00", "1:02:03".
std::string Duration(uint64_t seconds) {
  char text[32];
  unsigned long long hours = seconds / 3600;
  unsigned minutes = static_cast<unsigned>(seconds / 60 % 60);
  unsigned rest = static_cast<unsigned>(seconds % 60);
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", minutes, rest);
  }
  return text;
}

std::string Count(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// ---------------------------------------------------------------------------
// The state of the run's line.

struct State {
  bool shown = false;   // the run shows the line
  bool shares = false;  // standard output goes to the same console
  uint32_t start = 0;
  uint32_t lastDraw = 0;
  bool drawnOnce = false;
  uint32_t lastLineEnd = 0;     // when a file's line last ended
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

State state;

uint32_t Since(uint32_t now, uint32_t then) { return static_cast<uint32_t>(now - then); }

uint32_t Remaining(uint32_t now, uint32_t then, uint32_t interval) {
  uint32_t passed = Since(now, then);
  return passed >= interval ? 0 : interval - passed;
}

// The files of the lists read so far, those not yet reached in the list being
// read guessed from the share of its bytes read.
uint64_t KnownTotal() {
  if (!state.walkEnded && !state.listsRead) return 0;
  uint64_t total = state.found;
  if (state.inList && state.listSize > 0 && state.listAt > 0 && state.listAt < state.listSize) {
    double inList = static_cast<double>(state.found - state.foundBeforeList);
    double guess = inList * static_cast<double>(state.listSize) / static_cast<double>(state.listAt);
    total = std::max(total, state.foundBeforeList + static_cast<uint64_t>(guess));
  }
  return total;
}

uint32_t UntilDue(uint32_t now) {
  if (!state.shown || (state.shares && state.lineOpen)) return kNothingDue;
  uint32_t wait = Remaining(now, state.start, kFirstDraw);
  if (state.drawnOnce) wait = std::max(wait, Remaining(now, state.lastDraw, kRefresh));
  if (state.shares) wait = std::max(wait, Remaining(now, state.lastLineEnd, kRefresh));
  return wait;
}

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// In one write, over whatever line stood there before.
void Draw(uint32_t now) {
  ProgressFigures figures{state.files, runTotals.totalBytes, Since(now, state.start), KnownTotal()};
  std::string text = FormatProgress(figures, HostErrorConsoleWidth());
  std::string line = "\r" + text;
  if (text.size() < state.drawnColumns) line.append(state.drawnColumns - text.size(), ' ');
  Write(line);
  state.drawnColumns = std::max(state.drawnColumns, text.size());
  state.lastDraw = now;
  state.drawnOnce = true;
}

void Erase() {
  if (state.drawnColumns == 0) return;
  Write("\r" + std::string(state.drawnColumns, ' ') + "\r");
  state.drawnColumns = 0;
}

}  // namespace

std::string FormatProgress(const ProgressFigures& figures, size_t width) {
  std::vector<std::string> parts;
  parts.push_back(Count(figures.files));
  parts.push_back(Bytes(static_cast<double>(figures.bytes)));
  if (figures.milliseconds > 0) {
    double rate = static_cast<double>(figures.bytes) * 1000.0 / static_cast<double>(figures.milliseconds);
    parts.push_back(Bytes(rate) + "/s");
  }
  if (figures.total > 0) {
    uint64_t done = std::min(figures.files, figures.total);
    parts.push_back(std::to_string(done * 100 / figures.total) + "% of " + std::to_string(figures.total));
    if (done > 0) {
      double left = static_cast<double>(figures.milliseconds) * static_cast<double>(figures.total - done) /
                    static_cast<double>(done);
      parts.push_back(Duration(static_cast<uint64_t>((left + 999.0) / 1000.0)) + " left");
    }
  }
  size_t limit = width > 0 ? width - 1 : 0;
  std::string text;
  for (const std::string& part : parts) {
    std::string longer = text.empty() ? part : text + ", " + part;
    if (longer.size() > limit) break;
    text = longer;
  }
  if (text.empty()) text = parts.front().substr(0, limit);
  return text;
}

void StartProgress() {
  bool job = runOptions.recursive || runOptions.checkLists || runOptions.audit;
  state.shown = job && !runOptions.noPercent && !runOptions.status && HostErrorIsConsole();
  if (!state.shown) return;
  state.shares = HostOutputIsConsole();
  state.start = HostMilliseconds();
  state.lastLineEnd = state.start;
  // A file read on this thread, in one stream or as the oldest of the files
  // in flight: the line moves between its reads.
  SetReadTick(ProgressTick);
}

void StopProgress() {
  Erase();
  state.shown = false;
  SetReadTick(nullptr);
}

void ProgressTick() {
  if (!state.shown) return;
  uint32_t now = HostMilliseconds();
  if (UntilDue(now) == 0) Draw(now);
}

uint32_t ProgressUntilDue() { return std::max<uint32_t>(UntilDue(HostMilliseconds()), 1); }

void ClearProgressBeforeOutput() {
  if (state.shares) Erase();
}

void ClearProgressBeforeError() { Erase(); }

void ProgressFileFound() { ++state.found; }

void ProgressWalkEnded() { state.walkEnded = true; }

ListProgress::ListProgress(HostFile list) {
  state.inList = true;
  state.listsRead = true;
  state.foundBeforeList = state.found;
  state.listSize = list == kNoFile ? 0 : HostFileSize(list);
  state.listAt = 0;
}

ListProgress::~ListProgress() { state.inList = false; }

void ListProgress::At(uint64_t offset) { state.listAt = offset; }

void BeginFileLine(void (*write)(const char*), const char* text) {
  if (state.shown && state.shares) {
    state.heldWrite = write;
    state.heldText = text;
    return;
  }
  write(text);
  state.lineOpen = true;
}

void ContinueFileLine() {
  state.lineOpen = true;
  if (state.heldWrite == nullptr) return;
  ClearProgressBeforeOutput();
  void (*write)(const char*) = state.heldWrite;
  state.heldWrite = nullptr;
  write(state.heldText);
}

void FileLineEnding(bool written) {
  ContinueFileLine();
  ++state.files;
  state.lineOpen = false;
  if (!written) return;
  ClearProgressBeforeOutput();  // a line written whole at its end
  if (state.shown && state.shares) state.lastLineEnd = HostMilliseconds();
}
