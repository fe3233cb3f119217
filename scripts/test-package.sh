#!/usr/bin/env bash
# Checks hashtally as a user gets it.
#
#   scripts/test-package.sh linux [BUILD]     BUILD: a release build (default build,
#                                             or HASHTALLY_BUILD_PREFIX when set)
#     - the program alone configures, builds and runs without GoogleTest and
#       Python, and a build that requires the tests fails without them;
#     - cmake --install into a scratch prefix: the files, the man page
#       (tests/test_manpage.py against the installed page and program);
#     - cpack's .deb and .tar.gz: file lists with the license, the .deb's control
#       fields, its copyright file and changelog, lintian without errors, and its
#       program, run from an extracted root, agreeing with md5sum.
#   scripts/test-package.sh windows [BUILD]   BUILD: the cross build (default build-windows)
#     - cpack's .zip: its file list with the license, a program that needs no DLL of the
#       compiler, run under Wine agreeing with md5sum. Runs inside the Wine
#       set-up of scripts/test-windows.sh, which calls it.
#
# Installs nothing: where a tool is missing it skips, naming the packages,
# except under CI=true, where that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source_dir=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
platform=${1:-}
case "$platform" in
  linux) build=${2:-${HASHTALLY_BUILD_PREFIX:-build}} ;;
  windows) build=${2:-build-windows} ;;
  *) echo "usage: $0 linux|windows [BUILD]" >&2; exit 2 ;;
esac
[ -f "$build/CMakeCache.txt" ] || { echo "test-package: $build is not a configured build" >&2; exit 1; }
build=$(cd "$build" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

work=$(mktemp -d "${TMPDIR:-/tmp}/hashtally-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=()
fail() { echo "FAILED: $*" >&2; failed+=("$1"); }

# A folder of real files; names with a space and a leading dot included.
folder="$work/folder"
mkdir -p "$folder/subdirectory"
: > "$folder/empty"
printf 'hello\n' > "$folder/hello.txt"
printf 'hidden' > "$folder/.hidden"
head -c 1000000 /dev/urandom > "$folder/random 1 MB.bin"
cp README.md "$folder/"

# Runs "$@ -e -u ." in the folder and compares its digest lines with md5sum's.
check_digests() {
  local what=$1; shift
  local expected="$work/expected.md5" actual="$work/actual.md5" status=0
  (cd "$folder" && find . -maxdepth 1 -type f -printf '%P\0' | xargs -0 md5sum | sort) > "$expected"
  (cd "$folder" && PROMPT='$P$G' "$@" -e -u . </dev/null >"$work/listing" 2>"$work/errors") || status=$?
  tr -d '\r' < "$work/listing" | grep -E '^[0-9a-f]{32}  ' | sort > "$actual" || true
  if [ "$status" -ne 0 ] || ! diff -u "$expected" "$actual"; then
    cat "$work/errors" >&2
    fail "$what: status $status, or digests that differ from md5sum's"
  else
    echo "ok: $what lists $(wc -l < "$actual") files as md5sum does"
  fi
}

# Compares the regular files of a listing ("mode owner path" lines) with a list.
check_files() {
  local what=$1 expected=$2 actual=$3
  if diff -u <(printf '%s\n' "$expected") "$actual"; then
    echo "ok: $what holds the expected files"
  else
    fail "$what: unexpected files"
  fi
}

check_field() {
  local deb=$1 field=$2 pattern=$3 value
  value=$(dpkg-deb -f "$deb" "$field")
  if [[ "$value" =~ $pattern ]]; then
    echo "ok: $field: ${value%%$'\n'*}"
  else
    fail ".deb field $field is '$value'"
  fi
}

program_alone() {
  echo "== the program alone, without GoogleTest and Python"
  local log="$work/alone.log" without=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                                       -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
  if env -u HASHTALLY_REQUIRE_TESTS cmake -S . -B "$work/alone" -DCMAKE_BUILD_TYPE=Release \
       "${without[@]}" >"$log" 2>&1 &&
     grep -q '^-- hashtally: tests off: GoogleTest not found' "$log" &&
     cmake --build "$work/alone" -j "$jobs" >>"$log" 2>&1 &&
     (cd "$folder" && PROMPT=x "$work/alone/hashtally" -e . </dev/null >/dev/null); then
    echo "ok: configured with the tests off, built and ran"
  else
    cat "$log"
    fail "the program alone does not configure, build or run"
  fi
  if HASHTALLY_REQUIRE_TESTS=ON cmake -S . -B "$work/required" "${without[@]}" >"$log" 2>&1; then
    fail "configure succeeded without GoogleTest although the tests are required"
  else
    echo "ok: configure fails without GoogleTest when the tests are required"
  fi
}

install_from_source() {
  echo "== cmake --install"
  local prefix="$work/prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  check_files "the installation" "bin/hashtally
share/doc/hashtally/LICENSE
share/doc/hashtally/README.md
share/man/man1/hashtally.1" <(cd "$prefix" && find . -type f -printf '%P\n' | sort)
  check_digests "the installed program" "$prefix/bin/hashtally"
  if [ "$(MANPATH="$prefix/share/man" man -w hashtally 2>&1)" != "$prefix/share/man/man1/hashtally.1" ]; then
    fail "man does not find the installed page"
  fi
  python3 tests/test_manpage.py --binary "$prefix/bin/hashtally" \
    --page "$prefix/share/man/man1/hashtally.1" --source "$source_dir/src" ||
    fail "the installed man page"
}

debian_package() {
  echo "== cpack: .deb and .tar.gz"
  local arch deb tgz
  arch=$(dpkg --print-architecture)
  (cd "$build" && cpack -G "DEB;TGZ" -B "$work/packages") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack DEB;TGZ"; return; }
  if grep -q 'CMake Warning' "$work/cpack.log"; then
    cat "$work/cpack.log"
    fail "cpack warns"
  fi
  deb="$work/packages/hashtally_${version}_${arch}.deb"
  tgz="$work/packages/hashtally-${version}-Linux.tar.gz"
  ls "$work/packages"/*.deb "$work/packages"/*.tar.gz
  [ -f "$deb" ] && [ -f "$tgz" ] || { fail "package file names"; return; }

  check_field "$deb" Package '^hashtally$'
  check_field "$deb" Version "^${version//./\\.}$"
  check_field "$deb" Architecture "^$arch$"
  check_field "$deb" Section '^utils$'
  check_field "$deb" Maintainer '^[^<]+ <[^>]+@[^>]+>$'
  check_field "$deb" Depends '(^|, )libc6 \(>= [0-9.]+\)'
  check_field "$deb" Description $'^[^\n]+\n [^\n]+'
  check_files "the .deb" "-rwxr-xr-x root/root ./usr/bin/hashtally
-rw-r--r-- root/root ./usr/share/doc/hashtally/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/hashtally/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/hashtally/copyright
-rw-r--r-- root/root ./usr/share/man/man1/hashtally.1.gz" \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort -k3)
  check_files "the .tar.gz" "bin/hashtally
share/doc/hashtally/LICENSE
share/doc/hashtally/README.md
share/man/man1/hashtally.1" \
    <(tar -tvzf "$tgz" | awk '$1 !~ /^d/ { print $6 }' | sed "s|^hashtally-${version}-Linux/||" | sort)

  local root="$work/deb-root"
  dpkg-deb -x "$deb" "$root"
  check_digests "the .deb's program" "$root/usr/bin/hashtally"
  if ! zcat "$root/usr/share/man/man1/hashtally.1.gz" | cmp -s - doc/hashtally.1; then
    fail "the .deb's man page is not doc/hashtally.1"
  fi
  check_debian_documents "$root/usr/share/doc/hashtally"

  # Errors fail; warnings and the rest are shown.
  local tags
  tags=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$tags" ] || echo "$tags"
  if grep -q '^E: ' <<<"$tags"; then
    fail "lintian finds errors in the .deb"
  else
    echo "ok: lintian finds no errors in the .deb"
  fi
}

# The copyright file holds LICENSE in Debian's machine-readable form, and the
# changelog's latest entry is this version.
check_debian_documents() {
  local docs=$1 grant
  grant=$(sed -n '/^Permission/,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /')
  if head -n 7 "$docs/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
     grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$docs/copyright" &&
     grep -qx 'License: Expat' "$docs/copyright" &&
     [ "$(sed -n '/^License: Expat$/,$p' "$docs/copyright" | tail -n +2)" = "$grant" ]; then
    echo "ok: the copyright file carries LICENSE"
  else
    cat "$docs/copyright"
    fail "the .deb's copyright file does not carry LICENSE"
  fi
  if zcat "$docs/changelog.gz" | head -n 1 | grep -q "^hashtally (${version//./\.}) "; then
    echo "ok: the changelog's latest entry is $version"
  else
    fail "the changelog's latest entry is not $version (doc/changelog)"
  fi
}

windows_package() {
  echo "== cpack: Windows .zip"
  local zip="$work/packages/hashtally-${version}-win64.zip" top="hashtally-${version}-win64"
  [ -n "${WINEPREFIX:-}" ] || { echo "test-package: run by scripts/test-windows.sh, which sets up Wine" >&2; exit 1; }
  (cd "$build" && cpack -G ZIP -B "$work/packages") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack ZIP"; return; }
  ls "$work/packages"/*.zip
  [ -f "$zip" ] || { fail "package file name"; return; }
  check_files "the .zip" "$top/LICENSE.txt
$top/README.md
$top/hashtally.exe" <(cmake -E tar tf "$zip" | grep -v '/$' | sort)

  mkdir "$work/unzipped"
  (cd "$work/unzipped" && cmake -E tar xf "$zip")
  local exe="$work/unzipped/$top/hashtally.exe"
  # Statically linked: no DLL of the compiler's runtimes (lib*.dll) is imported.
  local runtimes
  runtimes=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -i '^lib' || true)
  [ -z "$runtimes" ] || fail "hashtally.exe imports $runtimes"
  check_digests "the .zip's hashtally.exe under Wine" wine "$exe"
}

if [ "$platform" = linux ]; then
  skip_unless_packages test-package package
  program_alone
  install_from_source
  debian_package
else
  skip_unless_packages test-package windows
  windows_package
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "test-package: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test-package ($platform): all checks passed"
