/*
 * Keeps the percent figure four columns wide, from "  0%" to "100%", so that four backspaces reach
 * its start.
 */
#include "output/percent.h"

#include <cstdio>

#include "output/progress.h"

void WritePercentFigure(ProgressLine& progress, int percent, bool overwrite) {
  progress.ContinueFileLine();
  if (overwrite) std::fputs("\b\b\b\b", stdout);
  std::printf("%3d%%", percent);
}

void ErasePercentFigure(bool keepColumns) {
  std::fputs(keepColumns ? "\b\b\b\b    " : "\b\b\b\b    \b\b\b\b", stdout);
}
