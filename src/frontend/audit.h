// -a: a digest list audited against the tree it was made of. Each entry is
// checked as -c checks it ("name: OK", "name: FAILED", "name: FAILED open or
// read"), in list order; then the tree is walked as -r walks it, and what the
// list does not name is "name: NEW", in walk order. Last, in list order, each
// entry with no file is "name: MISSING", or, when a new file has its digest,
// "old: MOVED to new" (and that file is no longer new). A summary line counts
// each kind.
#ifndef HASHTALLY_FRONTEND_AUDIT_H
#define HASHTALLY_FRONTEND_AUDIT_H

#include <vector>

struct LaneEngine;

// How the files are hashed, as for a listing: with `workers` threads side by
// side, or with none in one stream.
void StartAudit(unsigned workers, const LaneEngine& engine);

// Audits `operands[0]`, the list, against the trees of the others (none: the
// working directory). With one directory the list's names are relative to
// it, as "hashtally -r -u DIRECTORY" writes them; else relative to the
// working directory, and the files found are named by their paths from it.
// False after an error that ends the run: its message is on standard error.
bool Audit(const std::vector<const char*>& operands);

// Writes the summary, and the warning of improperly formatted lines, and
// returns the exit status: 0 when every entry matched and nothing is
// missing, new or moved; 1 otherwise.
int FinishAudit();

#endif
