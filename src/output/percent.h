// The percent-done figure of a large file: four columns at the end of the
// line written so far, rewritten in place with backspaces as the file is read.
#ifndef HASHTALLY_OUTPUT_PERCENT_H
#define HASHTALLY_OUTPUT_PERCENT_H

class ProgressLine;

// Writes the figure, over the four columns before the cursor when
// `overwrite` is set (a figure, or the blanks kept for one, stands there);
// the file's line, which `progress` may hold back, stands open from now on.
void WritePercentFigure(ProgressLine& progress, int percent, bool overwrite);

// Blanks the figure before the cursor; unless `keepColumns`, the cursor then
// goes back over the blanks, so that what follows takes their place.
void ErasePercentFigure(bool keepColumns);

#endif
