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
  // The limit is 999.5 rather than 1024 because that value would already round to four digits:
  // 1000 bytes become 0.98 and print as "1.0 KiB".
  while (value >= 999.5 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  // From 9.95 on, one decimal would round up to "10.0", so the decimal is dropped: 9.9 stays
  // "9.9", 9.96 prints as "10".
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

// Unsigned subtraction stays right when the 32-bit millisecond clock wraps: from 0xFFFFFFF0 to
// 0x10 gives 32.
uint32_t Since(uint32_t now, uint32_t then) { return static_cast<uint32_t>(now - then); }

uint32_t Remaining(uint32_t now, uint32_t then, uint32_t interval) {
  uint32_t passed = Since(now, then);
  return passed >= interval ? 0 : interval - passed;
}

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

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
    // The total may be a guess that falls short of the files already done. The cap keeps the
    // percentage at 100 or less and `total - done` from wrapping below zero.
    uint64_t done = std::min(figures.files, figures.total);
    parts.push_back(std::to_string(done * 100 / figures.total) + "% of " + std::to_string(figures.total));
    if (done > 0) {
      // Takes the files left to need the average time of those done: 20 of 80 files in 10000 ms
      // leave 10000 * 60 / 20 = 30000 ms, "0:30 left". Adding 999 rounds a part of a second up.
      double left = static_cast<double>(figures.milliseconds) * static_cast<double>(figures.total - done) /
                    static_cast<double>(done);
      parts.push_back(Duration(static_cast<uint64_t>((left + 999.0) / 1000.0)) + " left");
    }
  }
  // One column stays free, so the text never fills the console's width. Parts are added whole, in
  // order, up to the first that does not fit; only the file count is ever cut.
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

// The files of the lists read so far, those not yet reached in the list being
// read guessed from the share of its bytes read.
uint64_t ProgressLine::KnownTotal() const {
  // Zero stands for an unknown total: FormatProgress then leaves out the percentage and the time
  // left.
  if (!walkEnded && !listsRead) return 0;
  uint64_t total = found;
  if (inList && listSize > 0 && listAt > 0 && listAt < listSize) {
    double inThisList = static_cast<double>(found - foundBeforeList);
    // With 100 files found before this list and 50 in the first 2000 of its 8000 bytes, the guess
    // is 200 for the list and 300 in all.
    double guess = inThisList * static_cast<double>(listSize) / static_cast<double>(listAt);
    total = std::max(total, foundBeforeList + static_cast<uint64_t>(guess));
  }
  return total;
}

uint32_t ProgressLine::UntilDue(uint32_t now) const {
  // On a console shared with standard output, drawing while a file's line is open would overwrite
  // that line.
  if (!shown || (shares && lineOpen)) return kNothingDue;
  uint32_t wait = Remaining(now, start, kFirstDraw);
  if (drawnOnce) wait = std::max(wait, Remaining(now, lastDraw, kRefresh));
  // On a shared console a draw also waits until no line has ended for a while, so quick results
  // are not interrupted by it.
  if (shares) wait = std::max(wait, Remaining(now, lastLineEnd, kRefresh));
  return wait;
}

// In one write, over whatever line stood there before.
void ProgressLine::Draw(uint32_t now) {
  ProgressFigures figures{files, totals.totalBytes, Since(now, start), KnownTotal()};
  std::string text = FormatProgress(figures, HostErrorConsoleWidth());
  std::string line = "\r" + text;
  // Blanks cover the tail of a longer text drawn before: 32 columns over 40 get 8 blanks.
  if (text.size() < drawnColumns) line.append(drawnColumns - text.size(), ' ');
  Write(line);
  drawnColumns = std::max(drawnColumns, text.size());
  lastDraw = now;
  drawnOnce = true;
}

void ProgressLine::Erase() {
  if (drawnColumns == 0) return;
  Write("\r" + std::string(drawnColumns, ' ') + "\r");
  drawnColumns = 0;
}

void ProgressLine::Start(bool wanted) {
  shown = wanted && HostErrorIsConsole();
  if (!shown) return;
  shares = HostOutputIsConsole();
  start = HostMilliseconds();
  lastLineEnd = start;
}

void ProgressLine::Stop() {
  Erase();
  shown = false;
}

void ProgressLine::Tick() {
  if (!shown) return;
  uint32_t now = HostMilliseconds();
  if (UntilDue(now) == 0) Draw(now);
}

// At least 1 ms, so that a caller using this as its wait does not spin when a draw is already due.
uint32_t ProgressLine::UntilDue() const { return std::max<uint32_t>(UntilDue(HostMilliseconds()), 1); }

void ProgressLine::ClearBeforeOutput() {
  // When standard output goes elsewhere, the progress line is not in its way and may stay.
  if (shares) Erase();
}

void ProgressLine::ClearBeforeError() { Erase(); }

// Marks where this list begins in the count of files found, so that KnownTotal scales up only the
// list's own files. A size of 0, as without a file, turns the guess off.
ListProgress::ListProgress(ProgressLine& line, HostFile list) : line(line) {
  line.inList = true;
  line.listsRead = true;
  line.foundBeforeList = line.found;
  line.listSize = list == kNoFile ? 0 : HostFileSize(list);
  line.listAt = 0;
}

ListProgress::~ListProgress() { line.inList = false; }

void ProgressLine::BeginFileLine(void (*write)(const char*), const char* text) {
  if (shown && shares) {
    // The start of the line waits here so that the progress line can keep the console meanwhile.
    // Only the pointer is kept: `text` must stay valid until ContinueFileLine writes it.
    heldWrite = write;
    heldText = text;
    return;
  }
  write(text);
  lineOpen = true;
}

void ProgressLine::ContinueFileLine() {
  lineOpen = true;
  if (heldWrite == nullptr) return;
  ClearBeforeOutput();
  void (*write)(const char*) = heldWrite;
  // Cleared so that the start is written once, however many percent figures follow.
  heldWrite = nullptr;
  write(heldText);
}

void ProgressLine::FileLineEnding(bool written) {
  // A start still held goes out now, before the caller writes the rest of the line.
  ContinueFileLine();
  ++files;
  lineOpen = false;
  if (!written) return;
  ClearBeforeOutput();  // a line written whole at its end
  // Starts anew the stillness that UntilDue waits for.
  if (shown && shares) lastLineEnd = HostMilliseconds();
}
