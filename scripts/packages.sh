# shellcheck shell=bash
# Sourced by the scripts that build and test hashtally: which of the Debian
# packages in scripts/packages.txt are missing, installing them, and skipping a
# suite without them. A skip always reads "skipped (apt-get install PACKAGES)",
# here, in the Python tests and in CMake's messages; scripts/test-all.sh ends
# with a summary of every skip of its run.

packages_list="$(dirname "${BASH_SOURCE[0]}")/packages.txt"
[ -f "$packages_list" ] || { echo "packages.sh: no $packages_list" >&2; exit 1; }

# Prints, one a line, the packages of the given suites (of every suite when
# none is given) whose checks do not all hold.
missing_packages() {
  local package suites rest checks check suite wanted
  while read -r package suites rest; do
    case $package in '' | '#'*) continue ;; esac
    wanted=$(($# == 0))
    for suite in "$@"; do
      [[ ",$suites," == *",$suite,"* ]] && wanted=1
    done
    [ "$wanted" = 1 ] || continue
    read -ra checks <<<"$rest"  # read -a splits without expanding the patterns
    for check in "${checks[@]}"; do
      if [[ $check == /* ]]; then
        compgen -G "$check" >/dev/null || { echo "$package"; break; }
      else
        command -v "$check" >/dev/null 2>&1 || { echo "$package"; break; }
      fi
    done
  done <"$packages_list"
}

# Installs the missing packages of the given suites with apt-get: as root, with
# sudo where it needs no password, or with sudo asking for one on a terminal.
# Where none of these can, prints the one apt-get line that installs them all
# and returns 1. `who` names the calling script in the messages.
install_missing_packages() {
  local who=$1
  shift
  local missing sudo=() can=yes
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo -n)
    elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
      sudo=(sudo)
    else
      can=no
    fi
  fi
  command -v apt-get >/dev/null 2>&1 || can=no
  if [ "$can" = no ]; then
    echo "$who: missing Debian packages; as root, install them with:" >&2
    echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "$who: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -q -y --no-install-recommends "${missing[@]}"
  mapfile -t missing < <(missing_packages "$@")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$who: still missing after apt-get: ${missing[*]}" >&2
    return 1
  fi
}

# For a suite's own script: returns when the packages of the given suites are
# installed. Otherwise ends the script: under CI=true, where nothing may be
# skipped, as a failure; elsewhere as a skip, which it records in the file
# $HASHTALLY_SKIPS, when set, for scripts/test-all.sh's summary.
skip_unless_packages() {
  local suite=$1
  shift
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  local why="apt-get install ${missing[*]}"
  if [ "${CI:-}" = true ]; then
    echo "$suite: cannot run, and nothing may be skipped under CI=true ($why)" >&2
    exit 1
  fi
  echo "$suite: skipped ($why)"
  [ -z "${HASHTALLY_SKIPS:-}" ] || echo "$suite: skipped ($why)" >>"$HASHTALLY_SKIPS"
  exit 0
}
