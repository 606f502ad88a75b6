#!/usr/bin/env bash
# Fails, naming the files, when a C++ source differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || ./scripts/install-deps.sh --tests
report=$(git ls-files -z '*.cpp' '*.h' |
    xargs -0 -n 16 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 || true)
unformatted=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 | sort -u || true)
if [[ -n "$unformatted" ]]; then
    echo "Not formatted as .clang-format says (clang-format -i FILE mends it):" >&2
    sed 's/^/  /' <<<"$unformatted" >&2
    exit 1
fi
echo "Every source is formatted as .clang-format says."
