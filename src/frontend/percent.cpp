/*
 * Draws and erases a four-column percent figure in place, backing over it with backspaces.
 */
#include "frontend/percent.h"

#include <cstdio>

void WritePercentFigure(int percent, bool overwrite) {
  if (overwrite) std::fputs("\b\b\b\b", stdout);
  std::printf("%3d%%", percent);
}

void ErasePercentFigure(bool keepColumns) {
  std::fputs(keepColumns ? "\b\b\b\b    " : "\b\b\b\b    \b\b\b\b", stdout);
}
