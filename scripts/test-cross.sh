#!/usr/bin/env bash
# Cross-builds hashtally for 64-bit ARM (aarch64) and for a big-endian CPU
# (s390x) with Debian's cross compilers (warnings as errors), and runs the
# unit tests and the black-box tests of each under qemu-user. The files over
# 4 GiB run on s390x only, where a byte-order or word-size slip in the sizes
# and totals would show. Installs nothing: where the tools are missing it skips,
# naming the packages, except under CI=true, where that is a failure. Builds in
# build-CPU/, or PREFIX-CPU/ with HASHTALLY_BUILD_PREFIX set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)
prefix=${HASHTALLY_BUILD_PREFIX:-build}

# Each target (cmake/<target>-linux-gnu.cmake) and the ctest arguments of its run.
targets=(
  "aarch64 -LE slow"
  "s390x"
)

skip_unless_packages test-cross cross

for entry in "${targets[@]}"; do
  read -r cpu ctest_args <<<"$entry"
  start=$SECONDS
  echo "== $cpu cross build"
  cmake -S . -B "$prefix-$cpu" -DCMAKE_TOOLCHAIN_FILE="cmake/$cpu-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DHASHTALLY_WERROR=ON
  cmake --build "$prefix-$cpu" -j "$jobs"
  echo "== $cpu tests under qemu-user"
  # shellcheck disable=SC2086  # ctest_args is a list of words
  ctest --test-dir "$prefix-$cpu" --output-on-failure -j "$jobs" $ctest_args
  echo "== $cpu: $((SECONDS - start)) s"
done
