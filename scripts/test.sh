#!/usr/bin/env bash
# Installs what is missing, the test tools included, builds everything with the tests, and runs
# every test through CTest. Compiler warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
BUILD_TESTING=ON VANDREL_WERROR=ON ./scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 300
