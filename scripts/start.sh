#!/usr/bin/env bash
# Installs what building and running need (not the test tools), builds the programs (not the
# tests), and starts the archiver.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# A new build folder leaves the tests out: they need GoogleTest, which comes with test.sh.
if [ ! -f "${BUILD_DIR:-build}/CMakeCache.txt" ]; then
  export BUILD_TESTING=OFF
fi
./scripts/build.sh Vandrel Orlimet sfx.bin help_pages
exec "./${BUILD_DIR:-build}/bin/Vandrel" "$@"
