# Sourced by the suites that need tools of their own. Ends the calling script
# when any Debian package is named after the suite's name: under CI=true, where
# every suite must run, as an error; elsewhere as a skip with the install hint.
end_if_missing() {
  local suite=$1
  shift
  [ $# -eq 0 ] && return 0
  if [ "${CI:-}" = true ]; then
    echo "$suite: missing $*" >&2
    exit 1
  fi
  echo "$suite: skipped, missing $* (apt-get install --no-install-recommends $*)"
  exit 0
}
