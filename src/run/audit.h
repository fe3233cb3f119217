// -a: a digest list audited against the tree it was made of. Each entry is
// checked as -c checks it ("name: OK", "name: FAILED", "name: FAILED open or
// read"), in list order; then the tree is walked as -r walks it, and what the
// list does not name is "name: NEW", in walk order. Last, in list order, each
// entry with no file is "name: MISSING", or, when a new file has its digest,
// "old: MOVED to new" (and that file is no longer new). A summary line counts
// each kind.
#ifndef HASHTALLY_RUN_AUDIT_H
#define HASHTALLY_RUN_AUDIT_H

#include <vector>

struct LaneEngine;
class Walk;

// How the files are hashed, as for a listing: with `workers` threads side by
// side, or with none in one stream.
void StartAudit(unsigned workers, const LaneEngine& engine);

// Audits `operands[0]`, the list ("-": standard input; a pattern: each list
// it matches, found by `walk`), against the trees of the others (none: the
// working directory), which `walk` walks as -r does. The list's names are opened from the working directory, as -c
// opens them, and the files found are named by their paths from it: "sub/f"
// below ".", "dir/sub/f" below "dir". A directory given twice, or inside
// another one given, is not walked again. A list that cannot be opened or
// read is named with the reason (status 1) and no tree is walked. False
// after an error that ends the run (a pattern that matches nothing, a
// directory that cannot be walked): its message is on standard error.
bool Audit(Walk* walk, const std::vector<const char*>& operands);

// Writes the summary line, then each list's summary as -c writes it, and
// returns the exit status: 0 when every list passed as under -c and nothing
// is missing, new or moved; 1 otherwise.
int FinishAudit();

#endif
