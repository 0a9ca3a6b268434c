#!/usr/bin/env bash
# Builds the program and its batch and codec tests (with the replay of what
# the fuzzer found) with the compiler's sanitizers, each kind into a folder of
# its own, and runs those tests under each:
#   asan  AddressSanitizer (with its leak check) and UndefinedBehaviorSanitizer,
#         in build-asan (or $ASAN_BUILD_DIR)
#   tsan  ThreadSanitizer, in build-tsan (or $TSAN_BUILD_DIR)
# Usage: scripts/sanitize.sh [asan] [tsan] [-- CTEST-ARGUMENTS...]
# Both kinds when none is named; the arguments after -- go to ctest (for
# instance -R EntryScheduler). JOBS sets the build's and the tests' parallel
# jobs (the processors by default).
#
# Every report of every process (the tests, the program they start) is kept
# in <build>/sanitizer-reports/, one file per process; the script ends with
# status 1 when a test failed or any report was written, and closes with a
# summary: for each kind, the tests run and passed and the reports written.
# What the system libraries do that the sanitizers report is listed in
# scripts/sanitizers/; the program's own findings are mended, never listed
# there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
supp="$here/scripts/sanitizers"

kinds=()
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    asan | tsan) kinds+=("$1") ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "usage: $0 [asan] [tsan] [-- CTEST-ARGUMENTS...]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

# The options of each sanitizer, with the folder its reports go to. The
# thread checker looks only at the accesses of the code built with it: what
# the system libraries copy and free among their own threads is theirs. A report
# ends its process with a status no test takes for one of the program's own.
# The tests start the program and load small libraries of their own into it
# before the sanitizer's runtime: the check of that order is left out. Each
# report file is named after its program. An allocation's stack is taken
# through the system libraries too (they keep no frame pointers), so that a
# suppression can tell their own allocations from the program's.
set_options() {
  local kind="$1" reports="$2"
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
  case "$kind" in
    asan)
      export ASAN_OPTIONS="log_path=$reports/asan:log_exe_name=1:fast_unwind_on_malloc=0:exitcode=66:verify_asan_link_order=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
      export LSAN_OPTIONS="suppressions=$supp/lsan.supp:exitcode=66:print_suppressions=0"
      export UBSAN_OPTIONS="log_path=$reports/ubsan:log_exe_name=1:exitcode=66:print_stacktrace=1:halt_on_error=1"
      ;;
    tsan)
      export TSAN_OPTIONS="log_path=$reports/tsan:log_exe_name=1:exitcode=66:suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1:history_size=4:ignore_noninstrumented_modules=1"
      ;;
  esac
}

status=0
summary=()
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) build="${ASAN_BUILD_DIR:-$here/build-asan}"; option=VELMAROD_SANITIZE_ADDRESS ;;
    tsan) build="${TSAN_BUILD_DIR:-$here/build-tsan}"; option=VELMAROD_SANITIZE_THREAD ;;
  esac
  reports="$build/sanitizer-reports"
  results="$build/sanitizer-tests.xml"
  mkdir -p "$build"
  rm -rf "$reports" "$results"
  mkdir -p "$reports"
  # The tests' own listing runs at build time, under the sanitizer too.
  set_options "$kind" "$reports"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$option"=ON \
      -DVELMAROD_BUILD_BENCH=OFF -DVELMAROD_TEST_DEBUG_INFO=ON
  fi
  # Only what the tests need: the program, the libraries the tests load into
  # it, and the tests themselves.
  targets=(velmarod velmarod_stop_signal_points velmarod_foreign_disk velmarod_low_memory)
  for folder in batch codec fuzz; do
    while read -r source; do
      targets+=("test_${folder}_$(basename "$source" .cpp)")
    done < <(find "$here/tests/$folder" -name '*Test.cpp' | sort)
  done
  cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
  echo "== $kind: the batch, codec and fuzz replay tests"
  if ! ctest --test-dir "$build" -L '^(batch|codec|fuzz)$' --output-on-failure --parallel "$jobs" \
    --output-junit "$results" "${ctest_args[@]}" 2>&1 | tee "$build/sanitizer-tests.log"; then
    status=1
  fi
  # What ctest ran, from its own record: a test it could not start counts as
  # run and not passed.
  run=0
  failed=0
  if [ -f "$results" ]; then
    run=$(grep -c '<testcase ' "$results" || true)
    failed=$(grep -c -E '<testcase [^>]*status="(fail|notrun)"' "$results" || true)
  fi
  [ "$run" -gt 0 ] || status=1
  found=$(find "$reports" -type f | wc -l)
  # A report the runtime printed instead of filing (undefined behaviour in
  # a test program) is in the tests' output.
  printed=$(grep -c -E 'runtime error: |^WARNING: ThreadSanitizer|ERROR: (Address|Leak)Sanitizer' \
    "$build/sanitizer-tests.log" || true)
  found=$((found + printed))
  echo "== $kind: $found sanitizer report(s), in $reports and the tests' output"
  if [ "$found" -gt 0 ]; then
    status=1
    grep -h -E '^(SUMMARY|WARNING): |runtime error: ' "$reports"/* "$build/sanitizer-tests.log" 2>/dev/null |
      sed 's/^.*runtime error: /runtime error: /' | sort | uniq -c | sort -rn | head -40 || true
  fi
  summary+=("$kind: 1 run, $run test(s) run, $((run - failed)) passed, $failed failed; $found sanitizer report(s)")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$status"
