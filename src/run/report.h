// The listing line of each file, in column form or as "digest  name".
#ifndef HASHTALLY_RUN_REPORT_H
#define HASHTALLY_RUN_REPORT_H

#include "host/host.h"

struct LaneEngine;

// How files are hashed: `workers` threads hashing several files side by side
// with `engine`, or, with no workers, one file at a time as it is listed.
void StartReports(unsigned workers, const LaneEngine& engine);

// Lists `name` in `directory` (null: a path from the working directory),
// shown as `label`: at once in one stream; with workers, the file is opened
// with others and its line follows in order.
void ReportFile(HostDirectory directory, const char* name, const char* label);

// Builds the 41-byte name field of the column form into `field` (42 bytes):
// control bytes shown as "?", a longer name cut to at most 38 bytes of whole
// characters (in the host's encoding of names) followed by "...".
void BuildNameField(const char* name, char* field);

#endif
