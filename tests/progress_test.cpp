// The text of the progress line: counts, sizes in binary units, the rate,
// the share of a known total and the time left, and what is left off when
// the console is narrow.
#include "output/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kGiB = 1024 * kMiB;

struct FormatCase {
  ProgressFigures figures;  // files, bytes, milliseconds, total
  size_t width;
  std::string text;
};

const FormatCase kFormatCases[] = {
    // Nothing done yet; no time passed, so no rate.
    {{0, 0, 0, 0}, 80, "0 files, 0 B"},
    {{1, 512, 1000, 0}, 80, "1 file, 512 B, 512 B/s"},
    // Sizes: three figures at most, one decimal below ten.
    {{2, 999, 1000, 0}, 80, "2 files, 999 B, 999 B/s"},
    {{2, 1000, 2000, 0}, 80, "2 files, 1.0 KiB, 500 B/s"},
    {{3, 3 * kMiB + 400 * kKiB, 2000, 0}, 80, "3 files, 3.4 MiB, 1.7 MiB/s"},
    {{3, 10 * kMiB - 1, 1000, 0}, 80, "3 files, 10 MiB, 10 MiB/s"},
    {{3, 1000 * kKiB, 1000, 0}, 80, "3 files, 1.0 MiB, 1.0 MiB/s"},
    {{4, 5 * 1024 * kGiB, 10000, 0}, 80, "4 files, 5.0 TiB, 512 GiB/s"},
    // A known total: the share done, and the time the files left would take
    // at the pace so far, rounded up to the second.
    {{12, kGiB, 1000, 30}, 80, "12 files, 1.0 GiB, 1.0 GiB/s, 40% of 30, 0:02 left"},
    {{0, 0, 700, 30}, 80, "0 files, 0 B, 0 B/s, 0% of 30"},
    {{299, 299, 299000, 300}, 80, "299 files, 299 B, 1 B/s, 99% of 300, 0:01 left"},
    {{1, 100, 10000, 4000}, 80, "1 file, 100 B, 10 B/s, 0% of 4000, 11:06:30 left"},
    {{10, 100, 60000, 20}, 80, "10 files, 100 B, 2 B/s, 50% of 20, 1:00 left"},
    // A guessed total the files have passed.
    {{35, 35, 1000, 30}, 80, "35 files, 35 B, 35 B/s, 100% of 30, 0:00 left"},
    // A narrow console: whole figures left off from the end, the line always
    // shorter than the width; below the first figure, it is cut.
    {{12, kGiB, 1000, 30}, 51, "12 files, 1.0 GiB, 1.0 GiB/s, 40% of 30, 0:02 left"},
    {{12, kGiB, 1000, 30}, 50, "12 files, 1.0 GiB, 1.0 GiB/s, 40% of 30"},
    {{12, kGiB, 1000, 30}, 20, "12 files, 1.0 GiB"},
    {{12, kGiB, 1000, 30}, 5, "12 f"},
    {{12, kGiB, 1000, 30}, 0, ""},
};

TEST(ProgressTest, FormatsTheFiguresToFitTheConsole) {
  for (const FormatCase& c : kFormatCases) {
    const ProgressFigures& f = c.figures;
    SCOPED_TRACE(testing::Message() << f.files << " files, " << f.bytes << " bytes, " << f.milliseconds
                                    << " ms, total " << f.total << ", width " << c.width);
    std::string text = FormatProgress(f, c.width);
    EXPECT_EQ(text, c.text);
    EXPECT_LT(text.size(), c.width == 0 ? 1 : c.width);
  }
}

}  // namespace
