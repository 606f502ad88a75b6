#!/usr/bin/env bash
# Builds the whole project and its suite with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan (SANITIZE_BUILD_DIR) and runs every test, headless, with leak checking on.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD="${SANITIZE_BUILD_DIR:-build-asan}"
# The build runs the test programs too (to list their tests): the same options there.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON >/dev/null
cmake --build "$BUILD" --parallel "${BUILD_JOBS:-$(nproc)}"
ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" --timeout 900
