#!/usr/bin/env bash
# Builds hashtally three times (release, ASan+UBSan, ThreadSanitizer) with
# warnings as errors and runs every test against each build (the slow ones in
# the release build only; the worker threads' suites under ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# The tests are what this script is for: a tool they need that is missing
# fails the configure step (cmake/test-tools.cmake) instead of turning them off.
export HASHTALLY_REQUIRE_TESTS=ON

echo "== release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHASHTALLY_WERROR=ON -DHASHTALLY_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== ASan+UBSan build"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DHASHTALLY_WERROR=ON -DHASHTALLY_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
# The multi-gigabyte file runs in the release build only.
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE slow

echo "== ThreadSanitizer build"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHASHTALLY_WERROR=ON -DHASHTALLY_TSAN=ON
cmake --build build-tsan -j "$jobs"
# The unit tests and the black-box suites that run worker threads.
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -LE slow -E "one_stream|^Md5\\."

# Suites with tools of their own: fuzzing and memcheck, the Windows build
# under Wine, and the ARM64 and s390x builds under qemu-user. Each script
# installs nothing; .ci/run does that.
for suite in scripts/test-hardening.sh scripts/test-windows.sh scripts/test-cross.sh; do
  if [ -x "$suite" ]; then
    echo "== $suite"
    "$suite"
  fi
done

# What a user installs: the program built alone, cmake --install, and the .deb
# and .tar.gz of the release build (scripts/test-windows.sh checks the .zip).
echo "== scripts/test-package.sh"
scripts/test-package.sh linux build
