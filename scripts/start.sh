#!/usr/bin/env bash
# Installs what is missing, builds what the archiver needs (not the tests), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh Vandrel Orlimet sfx.bin help_pages
exec "./${BUILD_DIR:-build}/bin/Vandrel" "$@"
