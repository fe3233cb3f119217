// The options and totals of one run, which the run keeps and hands to the
// pieces that read or add to them.
#ifndef HASHTALLY_RUN_RUN_STATE_H
#define HASHTALLY_RUN_RUN_STATE_H

#include <cstdint>

#include "digest/digests.h"

struct RunOptions {
  bool audit = false;           // -a: a list checked against the tree it came from
  bool bare = false;            // no hint line, header block or directory lines
  bool checkLists = false;      // arguments name digest lists to check
  bool exitAtOnce = false;      // never pause before returning
  bool noPercent = false;       // no percent-done indicator
  bool pauseAtEnd = false;      // pause before returning
  bool recursive = false;       // directories and patterns reach every directory below
  bool showStatistics = false;  // statistics line at the end
  bool unixStyle = false;       // lines as "digest  name"
  // Checking (-c, -a), as md5sum's options of the same names.
  bool ignoreMissing = false;   // listed files that do not exist are passed over
  bool quiet = false;           // no OK lines
  bool status = false;          // nothing written; the exit status tells
  bool strict = false;          // an improperly formatted line fails the run
  bool warn = false;            // each improperly formatted line named
  // --update: the list kept up with its tree; null: none.
  const char* updateList = nullptr;
  // The digest its option chose; null: the table's first.
  const DigestAlgorithm* digest = nullptr;
  bool digestsDiffer = false;  // options of two digests were given
};

// The run's digest: the one chosen, or the default.
inline const DigestAlgorithm& RunDigest(const RunOptions& options) {
  return options.digest != nullptr ? *options.digest : **Digests().begin();
}

// What the run has hashed, for the progress line and the statistics line.
// 64-bit so that runs of 4 GiB and more still add up.
struct RunTotals {
  uint64_t totalBytes = 0;
  uint64_t totalMilliseconds = 0;
};

// A NUL-terminated path of at most 511 bytes.
constexpr unsigned kPathBufferSize = 512;
struct PathBuffer {
  char text[kPathBufferSize];
};

#endif
