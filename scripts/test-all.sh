#!/usr/bin/env bash
# The test command. Installs what the tests need (scripts/packages.txt) when it
# is missing, or names it and stops; builds hashtally three times (release,
# ASan+UBSan, ThreadSanitizer) with warnings as errors and runs every test
# against each build (the slow ones in the release build only; the worker
# threads' suites under ThreadSanitizer); then the suites with tools of their
# own and the packages. Builds in folders of its own (build-test*/), never in
# build/. Ends with a summary of what was skipped; under CI=true a skip for
# want of a package or of root fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)

install_missing_packages test-all.sh || exit 1

# The tests are what this script is for: a tool they need that is missing
# fails the configure step (cmake/test-tools.cmake) instead of turning them off.
export HASHTALLY_REQUIRE_TESTS=ON
# The suites' scripts build in build-test-fuzz/, build-test-windows/, ...
export HASHTALLY_BUILD_PREFIX=build-test
# Where the suites' scripts record a skip; ctest's logs newer than it are read
# for the skips of the tests.
HASHTALLY_SKIPS=$(mktemp "${TMPDIR:-/tmp}/hashtally-skips-XXXXXX")
export HASHTALLY_SKIPS
trap 'rm -f "$HASHTALLY_SKIPS"' EXIT

step() {
  echo "== $* ($(date +%H:%M:%S))"
}

step "release build"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DHASHTALLY_WERROR=ON -DHASHTALLY_BENCH=ON
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"

step "ASan+UBSan build"
cmake -S . -B build-test-sanitize -DCMAKE_BUILD_TYPE=Debug -DHASHTALLY_WERROR=ON -DHASHTALLY_SANITIZE=ON
cmake --build build-test-sanitize -j "$jobs"
# The multi-gigabyte file runs in the release build only.
ctest --test-dir build-test-sanitize --output-on-failure -j "$jobs" -LE slow

step "ThreadSanitizer build"
cmake -S . -B build-test-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHASHTALLY_WERROR=ON -DHASHTALLY_TSAN=ON
cmake --build build-test-tsan -j "$jobs"
# The unit tests and the black-box suites that run worker threads (the
# digests' own tests are single-threaded).
ctest --test-dir build-test-tsan --output-on-failure -j "$jobs" -LE slow -E "one_stream|^Md5\\.|^Sha256"

# Suites with tools of their own: fuzzing and memcheck (of build-test/hashtally),
# the Windows build under Wine, and the ARM64 and s390x builds under qemu-user.
for suite in scripts/test-hardening.sh scripts/test-windows.sh scripts/test-cross.sh; do
  step "$suite"
  "$suite"
done

# What a user installs: the program built alone, cmake --install, and the .deb
# and .tar.gz of the release build (scripts/test-windows.sh checks the .zip).
step "scripts/test-package.sh"
scripts/test-package.sh linux build-test

# The skips: the suites' own, then the tests' in every ctest log of this run
# (unittest's "... skipped 'why'", GoogleTest's "Skipped" and the line after it).
ctest_skips() {
  local log
  find . -maxdepth 4 -path './build-test*/Testing/Temporary/LastTest.log' -newer "$HASHTALLY_SKIPS" |
    sort | while read -r log; do
      local build=${log#./}
      build=${build%%/*}
      sed -n -E -e "s/.* skipped '(.*)'$/$build: \1/p" -e "s/.* skipped \"(.*)\"$/$build: \1/p" \
        -e "/: Skipped$/{n;s/^/$build: /p}" "$log"
    done
}
step "summary"
skips=$( (cat "$HASHTALLY_SKIPS"; ctest_skips) | sed 's/\\\\/\\/g' | sort | uniq -c)
# A skip for a missing package or for want of root is one that CI must not
# have. The others are tests that do not apply to a build (a file name the
# platform cannot hold, a sanitizer's runtime that needs threads) and run in
# another build of this run.
wanting=$(grep -E 'apt-get install|needs root' <<<"$skips" || true)
other=$(grep -v -E 'apt-get install|needs root' <<<"$skips" || true)
if [ -z "$wanting" ]; then
  echo "skipped for a missing package or root: nothing"
else
  printf 'skipped for a missing package or root (count, build or suite: why):\n%s\n' "$wanting"
fi
[ -z "$other" ] ||
  printf 'skipped where they do not apply, run in another build (count, build: why):\n%s\n' "$other"
if [ -n "$wanting" ] && [ "${CI:-}" = true ]; then
  echo "test-all.sh: under CI=true nothing may be skipped" >&2
  exit 1
fi
echo "test-all.sh: passed"
