#!/usr/bin/env bash
# Cross-builds hashtally.exe for 64-bit Windows with mingw-w64 (warnings as
# errors) and runs the unit tests and the black-box tests against it under
# Wine, in a fresh Wine prefix that is removed afterwards. Installs nothing:
# where the tools are missing it skips, naming the packages, except under
# CI=true, where that is a failure. Builds in build-windows/, or PREFIX-windows/
# with HASHTALLY_BUILD_PREFIX set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${HASHTALLY_BUILD_PREFIX:-build}-windows

skip_unless_packages test-windows windows

echo "== Windows cross build"
cmake -S . -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DHASHTALLY_WERROR=ON
cmake --build "$build" -j "$jobs"

echo "== tests under Wine"
scratch=$(mktemp -d /tmp/hashtally-wine-XXXXXX)
export WINEPREFIX="$scratch/prefix"
mkdir "$WINEPREFIX"
# The server keeps its socket in a folder under TMPDIR, found again through
# TMPDIR by every Wine process: inside the scratch folder it goes with it.
export TMPDIR="$scratch"
export WINEDEBUG=-all
# Otherwise Wine writes menu entries and file associations into $HOME.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# One server for the whole run, and the prefix made before the first test:
# without this warm-up the first test can hang.
wineserver -p
if ! (cd "$scratch" && timeout 600 wine wineboot) >"$scratch/wineboot.log" 2>&1; then
  cat "$scratch/wineboot.log" >&2
  echo "test-windows: wineboot failed" >&2
  exit 1
fi

ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The Windows package: cpack's .zip of this build, its program run under this Wine.
scripts/test-package.sh windows "$build"
