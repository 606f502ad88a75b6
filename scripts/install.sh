#!/usr/bin/env bash
# Installs what is missing, builds the programs and installs them for this user:
#   ./scripts/install.sh [program folder]      (default ~/.local/opt/vandrel)
# The programs keep their settings beside themselves, so the folder must be the user's own.
# The desktop entries, the icons and the MIME type of the archives go to ~/.local/share (under
# $XDG_DATA_HOME when set); scripts/install-built.sh says what goes where, and
# scripts/uninstall.sh removes it.
set -euo pipefail
# Made absolute before leaving the caller's folder.
PREFIX="$(realpath -m -- "${1:-$HOME/.local/opt/vandrel}")"
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# As start.sh: a new build folder leaves the tests out.
if [ ! -f "${BUILD_DIR:-build}/CMakeCache.txt" ]; then
  export BUILD_TESTING=OFF
fi
./scripts/build.sh Vandrel Orlimet sfx.bin help_pages icons
exec ./scripts/install-built.sh "$PREFIX"
