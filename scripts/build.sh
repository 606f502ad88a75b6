#!/usr/bin/env bash
# Configures and builds into ./build (Release unless BUILD_TYPE says otherwise): every target,
# or only the targets named as arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
targets=()
if [ $# -gt 0 ]; then
  targets=(--target "$@")
fi
cmake --build "$BUILD_DIR" --parallel "${targets[@]}"
