#!/usr/bin/env bash
# Builds hashtally in build/ (a release build), first installing CMake, the
# C++ compiler and make when they are missing (scripts/packages.txt; as root,
# or through sudo), so that on a fresh Debian or Ubuntu with only git
#   scripts/build.sh && build/hashtally -e .
# builds and runs it. Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

install_missing_packages build.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
