#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# their own build folder and runs each for a bounded time, from the seed corpus in corpus/.
#   tests/fuzz/run.sh [seconds per target, 60 by default] [target...]
# FUZZ_JOBS runs that many workers per target (1 by default); FUZZ_BUILD_DIR is build-fuzz.
# The input of every crash, leak or hang found is saved in regressions/<target>/, which the
# ordinary suite replays (test_fuzz_replay); the script then fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
SECONDS_EACH="${1:-60}"
shift || true
BUILD="${FUZZ_BUILD_DIR:-build-fuzz}"
JOBS="${FUZZ_JOBS:-1}"
ALL=(archive_walks load_archive restore_all self_extractor settings_file selection_list rich_text)
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL[@]}")

if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFUZZ=ON >/dev/null
fi
cmake --build "$BUILD" --parallel "${BUILD_JOBS:-$(nproc)}" \
  --target "${TARGETS[@]/#/fuzz_}" >/dev/null

# Leaks count, except those of the libraries listed in the suppressions file.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
# The checks make their private folders here, in memory where it can be, removed at the end.
base="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
export TMPDIR="$(mktemp -d "$base/vandrel-fuzz-run-XXXXXX")"
trap 'rm -rf "$TMPDIR"' EXIT

failed=0
for t in "${TARGETS[@]}"; do
  work="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  log="$BUILD/logs/$t.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  case "$t" in
    archive_walks|load_archive|restore_all|self_extractor) maxlen=8192 ;;
    *) maxlen=4096 ;;
  esac
  # Several workers share the corpus; each writes its own log (fuzz-N.log) in a folder of the
  # target's.
  parallel=()
  [ "$JOBS" -gt 1 ] && parallel=(-jobs="$JOBS" -workers="$JOBS")
  jobs="$BUILD/logs/$t.jobs"
  rm -rf "$jobs"
  mkdir -p "$jobs"
  set +e
  (cd "$jobs" && "$ROOT/$BUILD/fuzz/fuzz_$t" "${parallel[@]}" \
    -max_total_time="$SECONDS_EACH" -max_len="$maxlen" -timeout=25 -rss_limit_mb=4096 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$ROOT/$artifacts/" \
    "$ROOT/$work" "$ROOT/tests/fuzz/corpus/$t" >"$ROOT/$log" 2>&1)
  code=$?
  set -e
  if [ "$JOBS" -gt 1 ]; then
    logs=("$jobs"/fuzz-*.log)
  else
    logs=("$log")
  fi
  runs=$(cat "${logs[@]}" | grep -o 'stat::number_of_executed_units: [0-9]*' |
         awk '{ s += $2 } END { if (NR) print s }')
  found=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
            -o -name 'oom-*' \) | sort)
  if [ -n "$found" ] || [ "$code" -ne 0 ]; then
    mkdir -p "tests/fuzz/regressions/$t"
    for f in $found; do cp "$f" "tests/fuzz/regressions/$t/"; done
    echo "fuzz_$t: FAILED after ${runs:-?} runs (exit $code), see $log; inputs saved in tests/fuzz/regressions/$t/"
    failed=1
  else
    echo "fuzz_$t: ${runs:-?} runs in ${SECONDS_EACH}s, nothing found"
  fi
done
exit "$failed"
