#!/usr/bin/env bash
# Runs every benchmark side by side with its peer (zip and unzip, tar | pigz and tar xzf, the
# unattended update) and prints a Markdown table of medians, with the core count and the load at
# start.
# Usage: ./bench/run_all.sh [--runs N] [--memory-runs M] [--tree DIR] [--readme] [--log FILE]
#   --runs N         runs per side of each job, interleaved (default 5)
#   --memory-runs M  runs per side of the peak-memory job (default 1: it moves 1.6 GB a run)
#   --tree DIR       the tree copied for the update, restore and self-extractor jobs
#   --readme         also writes the table into README.md, between its bench-table markers
#   --log FILE       keeps every benchmark's own output there (default: a temporary file)
# Build first: ./scripts/build.sh (BUILD_DIR as there, default build).
set -euo pipefail
cd "$(dirname "$0")/.."

BIN="${BUILD_DIR:-build}/bench"
RUNS=5
MEMORY_RUNS=1
TREE=/usr/include
README=0
LOG=""

usage() {
    sed -n '2,11s/^# \{0,1\}//p' "$0"
}

while [ $# -gt 0 ]; do
    case "$1" in
        --runs) RUNS="${2:?}"; shift 2 ;;
        --memory-runs) MEMORY_RUNS="${2:?}"; shift 2 ;;
        --tree) TREE="${2:?}"; shift 2 ;;
        --readme) README=1; shift ;;
        --log) LOG="${2:?}"; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
    esac
done
case "$RUNS$MEMORY_RUNS" in
    *[!0-9]*) echo "--runs and --memory-runs take a number" >&2; exit 2 ;;
esac

for program in engine_bench window_bench listing_bench; do
    if [ ! -x "$BIN/$program" ]; then
        echo "$BIN/$program is missing: build first (./scripts/build.sh)" >&2
        exit 1
    fi
done
for tool in zip unzip tar pigz taskset; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (./scripts/install-deps.sh --tests installs it)" >&2
        exit 1
    fi
done
if [ "$README" = 1 ] && ! { grep -q "^<!-- bench-table -->$" README.md && grep -q "^<!-- /bench-table -->$" README.md; }; then
    echo "README.md has no <!-- bench-table --> ... <!-- /bench-table --> block" >&2
    exit 1
fi

# Taken before anything runs: what else the machine was doing.
LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
CORES=$(nproc)
CORES_ALL=$(nproc --all)
AFFINITY=$(taskset -pc $$ | sed 's/.*: //')
STARTED=$(date -u '+%Y-%m-%d %H:%M UTC')

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ROWS="$WORK/rows"
: >"$ROWS"
[ -n "$LOG" ] || LOG="$WORK/log"
: >"$LOG"

# Every benchmark makes its inputs below this folder of the run's own, where nothing else on
# the machine clears them away meanwhile.
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"

# run "job numbers" command...: the benchmark's output goes to the terminal and the log, its
# table rows to ROWS; a benchmark that fails leaves a row that says so for each of its jobs
# that printed none.
# Each row ends with the load and the cores of its own run: the load when the benchmark began
# and when it ended (1-minute averages), and the processors it may run on (taskset narrows them).
run() {
    local jobs="$1"
    shift
    echo "== $*" | tee -a "$LOG" >&2
    local out="$WORK/out"
    local cores=$CORES
    if [ "$1" = taskset ]; then
        cores=$(taskset -c "$3" nproc)
    fi
    local loadBefore
    loadBefore=$(cut -d' ' -f1 /proc/loadavg)
    set +e
    "$@" 2>&1 | tee "$out" >&2
    local status=${PIPESTATUS[0]}
    set -e
    local loadAfter
    loadAfter=$(cut -d' ' -f1 /proc/loadavg)
    local context="$loadBefore-$loadAfter, $cores cores"
    cat "$out" >>"$LOG"
    { grep '^| ' "$out" || true; } | sed "s/\$/ $context |/" >>"$ROWS"
    if [ "$status" -ne 0 ]; then
        for job in $jobs; do
            if ! grep -q "^| $job\. " "$out"; then
                echo "| $job. (exit status $status, see the log) | - | - | - | FAILED | $context |" >>"$ROWS"
            fi
        done
    fi
}

run "1 2 4 5 6" "$BIN/engine_bench" --rows --runs "$RUNS" \
    --jobs update,small,restore,restore-small,sfx "$TREE"
run 3 "$BIN/window_bench" --rows --rounds "$RUNS" --only update
run 7 "$BIN/listing_bench" --rows --rounds "$RUNS"
run 8 "$BIN/window_bench" --rows --rounds "$RUNS" --only add
run 9 "$BIN/window_bench" --rows --rounds "$RUNS" --only view
if [ "$CORES" -ge 2 ]; then
    # Both sides on the same two cores: zip and unzip are children of the bench.
    run 10 taskset -c 0,1 "$BIN/engine_bench" --rows --runs "$RUNS" --jobs update,restore \
        --number 10 --tag "taskset -c 0,1" --update-target 0.75 "$TREE"
else
    echo "| 10. (one core only: not run) | - | - | - | - |" >>"$ROWS"
fi
run 11 "$BIN/engine_bench" --rows --runs "$MEMORY_RUNS" --jobs memory
# The same jobs against the fastest tools: tar cf - . | pigz -6 and tar xzf, numbered from 12.
run "12 13 15 16 17" "$BIN/engine_bench" --rows --runs "$RUNS" --peer tar --offset 11 \
    --jobs update,small,many,restore,restore-small,sfx,sfx-small "$TREE"
# The whole unattended run, from the program's start to its end, against tar | pigz.
run 14 "$BIN/engine_bench" --rows --runs "$RUNS" --peer tar --number 14 --jobs program
run 18 "$BIN/engine_bench" --rows --runs "$RUNS" --jobs startup
# The unattended update against the plainest pipeline that writes the same bytes.
run 20 "$BIN/engine_bench" --rows --runs "$RUNS" --jobs plain "$TREE"
if [ "$CORES" -ge 2 ]; then
    run 19 taskset -c 0,1 "$BIN/engine_bench" --rows --runs "$RUNS" --peer tar \
        --jobs update,restore,program --number 19 --tag "taskset -c 0,1" --update-target 1.30 \
        --restore-target 1.00 "$TREE"
else
    echo "| 19. (one core only: not run) | - | - | - | - |" >>"$ROWS"
fi

TABLE="$WORK/table"
{
    echo "Medians of $RUNS interleaved runs per side ($MEMORY_RUNS for peak memory), $STARTED;"
    echo "$CORES cores usable (nproc; $CORES_ALL in all), affinity $AFFINITY; load at start"
    echo "$LOAD_AT_START (1, 5, 15 min), at the end $(cut -d' ' -f1-3 /proc/loadavg). Ratio = ours / peer;"
    echo "peak memory is the max RSS of each process (MiB). The last column gives each benchmark's"
    echo "1-minute load when it began and when it ended, and the cores it ran on."
    echo
    echo "| job | ours (s) | peer (s) | ratio | target | load, cores |"
    echo "|---|---:|---:|---:|---|---|"
    sort -s -t'|' -k2,2n "$ROWS"
} >"$TABLE"
echo
cat "$TABLE"

if [ "$README" = 1 ]; then
    awk -v table="$TABLE" '
        /^<!-- bench-table -->$/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
        /^<!-- \/bench-table -->$/ { skip = 0 }
        !skip { print }
    ' README.md >"$WORK/README.md"
    cat "$WORK/README.md" >README.md
    echo "README.md: table written" >&2
fi
