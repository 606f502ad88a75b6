#!/usr/bin/env bash
# Configures and builds into ./build (Release unless BUILD_TYPE says otherwise): every target,
# or only the targets named as arguments. BUILD_TESTING=ON or OFF, when set, turns the tests
# and benchmarks on or off; unset, the build folder keeps its choice (on in a new one).
# VANDREL_WERROR=ON or OFF, when set, likewise turns compiler warnings into errors (CI's build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
options=(-G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}")
if [ -n "${BUILD_TESTING:-}" ]; then
  options+=(-DBUILD_TESTING="$BUILD_TESTING")
fi
if [ -n "${VANDREL_WERROR:-}" ]; then
  options+=(-DVANDREL_WERROR="$VANDREL_WERROR")
fi
cmake -S . -B "$BUILD_DIR" "${options[@]}" >/dev/null
targets=()
if [ $# -gt 0 ]; then
  targets=(--target "$@")
fi
cmake --build "$BUILD_DIR" --parallel "${targets[@]}"
