// The listing line of each file, in column form or as "digest  name".
#ifndef HASHTALLY_FRONTEND_REPORT_H
#define HASHTALLY_FRONTEND_REPORT_H

#include <cstddef>

struct Md5LaneEngine;

// How files are hashed: `workers` threads hashing several files side by side
// with `engine`, or, with no workers, one file at a time as it is listed.
void StartReports(unsigned workers, const Md5LaneEngine& engine);

// Lists `name`, a bare name in the working directory, shown as `label`: at
// once in one stream; with workers, the file is opened with the others of its
// directory (at the latest by OpenPendingFiles) and its line follows in
// order. `alone`: no other file of its directory follows, such as a file
// named by an argument of its own: it is opened at once. With -c, `name` is a digest list,
// handed to CheckList.
void ReportFile(const char* name, const char* label, bool alone = false);

// Writes `text` to the listing, or, as a warning, to standard error, after
// the lines of the files reported so far and before those of the files
// reported next. The walk goes on meanwhile: texts wait in a queue of
// bounded size.
void ReportText(const char* text);
void ReportWarning(const char* text);

// Opens the files reported so far that still wait to be opened (with -c,
// those of the lists). Called before the working directory changes: the
// opens then see each directory as the walk saw it.
void OpenPendingFiles();

// Writes every line and text (with -c, every result) still pending and adds
// the hashing time to the run's totals. Anything written to the listing or to
// standard error other than through the calls above must come after it.
void FinishPendingReports();

// Ends the workers, once every line is written.
void StopReports();

// md5sum's convention for names that would break a line: such a line begins
// with a backslash, and WriteUnixName writes "\\", "\n", "\r" in the name.
bool NameNeedsEscape(const char* name);
void WriteUnixName(const char* name);

// Builds the 41-byte name field of the column form into `field` (42 bytes):
// control bytes shown as "?", a longer name cut to at most 38 bytes of whole
// characters (in the host's encoding of names) followed by "...".
void BuildNameField(const char* name, char* field);

#endif
