// The listing line of one file.
#ifndef HASHTALLY_FRONTEND_REPORT_H
#define HASHTALLY_FRONTEND_REPORT_H

#include <cstddef>

// Hashes `name` (a bare name in the working directory) and writes its line.
void ReportFile(const char* name);

// Builds the 41-byte name field of the column form into `field` (42 bytes):
// control bytes shown as "?", a longer name cut to at most 38 bytes of whole
// characters (in the host's encoding of names) followed by "...".
void BuildNameField(const char* name, char* field);

#endif
