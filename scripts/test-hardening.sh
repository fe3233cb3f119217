#!/usr/bin/env bash
# Fuzzing and memcheck: builds the libFuzzer targets with clang (ASan+UBSan)
# into build-fuzz/, runs each for a bounded time on a copy of its seed corpus,
# then runs a representative listing of the release build (build/hashtally)
# under valgrind memcheck. Fails on any finding. With HASHTALLY_BUILD_PREFIX
# set (scripts/test-all.sh sets build-test), PREFIX-fuzz/ and PREFIX/hashtally.
#
# Without clang, libFuzzer or valgrind it skips, naming the packages, except
# under CI=true, where that is a failure. HASHTALLY_FUZZ_SECONDS sets the time
# per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
jobs=$(nproc 2>/dev/null || echo 2)
seconds=${HASHTALLY_FUZZ_SECONDS:-30}
release=${HASHTALLY_BUILD_PREFIX:-build}
fuzz_build=$release-fuzz

skip_unless_packages test-hardening hardening
[ -x "$release/hashtally" ] || { echo "test-hardening: $release/hashtally not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hashtally-hardening-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  > "$work/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe"; then
  echo "test-hardening: clang++ cannot link a libFuzzer target" >&2
  exit 1
fi

echo "== fuzz build (clang, libFuzzer, ASan+UBSan)"
cmake -S . -B "$fuzz_build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHASHTALLY_FUZZ=ON -DHASHTALLY_TESTS=OFF -DHASHTALLY_WERROR=ON
cmake --build "$fuzz_build" -j "$jobs" --target fuzz_wildcard fuzz_fullpath fuzz_md5 fuzz_lanes fuzz_cli \
  fuzz_check_line fuzz_update_list

failed=()
for target in wildcard fullpath md5 lanes cli check_line update_list; do
  echo "== fuzz_$target, ${seconds}s"
  mkdir -p "$work/$target/tmp"
  cp -r "fuzz/corpus/$target" "$work/$target/corpus"
  options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/$target/")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  if TMPDIR="$work/$target/tmp" "$fuzz_build/fuzz/fuzz_$target" "${options[@]}" "$work/$target/corpus" \
       >"$work/$target/log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/$target/log" || true
  else
    echo "fuzz_$target found a fault:"
    tail -n 60 "$work/$target/log"
    for artifact in "$work/$target"/crash-* "$work/$target"/timeout-* "$work/$target"/leak-* \
                    "$work/$target"/oom-*; do
      if [ -f "$artifact" ]; then
        echo "input ($(basename "$artifact")):"
        od -c "$artifact" | head -n 20
      fi
    done
    failed+=("fuzz_$target")
  fi
done

echo "== valgrind memcheck of a listing ($release/hashtally)"
listing="$work/listing"
mkdir -p "$listing/sub"
printf 'hello\n' > "$listing/a.txt"
: > "$listing/empty"
head -c 300000 /dev/urandom > "$listing/sub/random.bin"   # crosses the read-ahead buffer
head -c 16385 /dev/zero > "$listing/block_and_one"
printf 'x' > "$listing/$(printf 'a-name-longer-than-the-forty-one-byte-field-\xc3\xa9.txt')"
ln -s nowhere "$listing/dangling"
mkfifo "$listing/fifo"
mkdir -p "$listing/lists"
(cd "$listing" && md5sum a.txt sub/random.bin && echo "00000000000000000000000000000000  empty" &&
 printf 'not a digest line\nMD5 (dangling) = d41d8cd98f00b204e9800998ecf8427e\r\n') \
  > "$listing/lists/check.md5"
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all
          --errors-for-leak-kinds=all --track-fds=no --suppressions="$(pwd)/tests/valgrind.supp")
program="$(pwd)/$release/hashtally"
# Memcheck cannot see what the kernel writes through io_uring into the read
# buffers, and would take every digest for a use of uninitialised memory: the
# runs under it read with a system call each, the rest of the program alike.
export HASHTALLY_IO=read
set -f  # the patterns are hashtally's to expand
for args in "-e -s . sub/*.bin block*" "-e -u sub . a.txt" "-e a.txt nomatch*" \
            "-e -c -s lists/*.md5" "-e -r -b -s . *.bin"; do
  expected_status=0
  [[ "$args" == *nomatch* ]] && expected_status=255
  [[ "$args" == *-c* ]] && expected_status=1
  status=0
  # shellcheck disable=SC2086 # the arguments are split on purpose
  (cd "$listing" && PROMPT=x "${memcheck[@]}" "$program" $args \
     >"$work/memcheck.out" 2>"$work/memcheck.err" </dev/null) || status=$?
  # shellcheck disable=SC2086
  (cd "$listing" && PROMPT=x "$program" $args >"$work/plain.out" 2>/dev/null </dev/null) || true
  # The same output as without valgrind, but for the milliseconds of -s.
  if [ "$status" != "$expected_status" ] ||
     ! diff <(grep -v ' ms = ' "$work/memcheck.out") <(grep -v ' ms = ' "$work/plain.out") >/dev/null; then
    echo "memcheck of 'hashtally $args': status $status (expected $expected_status)"
    cat "$work/memcheck.err"
    failed+=("memcheck: $args")
  else
    echo "clean: hashtally $args"
  fi
done
set +f

if [ ${#failed[@]} -gt 0 ]; then
  echo "test-hardening: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test-hardening: all fuzz targets and memcheck runs clean"
