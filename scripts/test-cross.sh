#!/usr/bin/env bash
# Cross-builds hashtally for 64-bit ARM (aarch64) and for a big-endian CPU
# (s390x) with Debian's cross compilers (warnings as errors), and runs the
# unit tests and the black-box tests of each under qemu-user. The files over
# 4 GiB run on s390x only, where a byte-order or word-size slip in the sizes
# and totals would show. Installs nothing: where the tools are missing it says
# so and skips, except under CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/missing-tools.sh
jobs=$(nproc 2>/dev/null || echo 2)

# Each target (cmake/<target>-linux-gnu.cmake) and the ctest arguments of its run.
targets=(
  "aarch64 -LE slow"
  "s390x"
)

missing=()
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || missing+=(g++-aarch64-linux-gnu)
command -v s390x-linux-gnu-g++ >/dev/null 2>&1 || missing+=(g++-s390x-linux-gnu)
command -v qemu-aarch64 >/dev/null 2>&1 && command -v qemu-s390x >/dev/null 2>&1 || missing+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
end_if_missing test-cross "${missing[@]}"

for entry in "${targets[@]}"; do
  read -r cpu ctest_args <<<"$entry"
  start=$SECONDS
  echo "== $cpu cross build"
  cmake -S . -B "build-$cpu" -DCMAKE_TOOLCHAIN_FILE="cmake/$cpu-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DHASHTALLY_WERROR=ON
  cmake --build "build-$cpu" -j "$jobs"
  echo "== $cpu tests under qemu-user"
  # shellcheck disable=SC2086  # ctest_args is a list of words
  ctest --test-dir "build-$cpu" --output-on-failure -j "$jobs" $ctest_args
  echo "== $cpu: $((SECONDS - start)) s"
done
