#!/usr/bin/env bash
# Installs what is missing, builds the programs and installs them for this user:
#   ./scripts/install.sh [program folder]      (default ~/.local/opt/vandrel)
# The programs keep their settings beside themselves, so the folder must be the user's own.
# The desktop entries go to ~/.local/share/applications, the icons to
# ~/.local/share/icons/hicolor (under $XDG_DATA_HOME when set).
set -euo pipefail
# Made absolute before leaving the caller's folder: the entries name the programs by it.
PREFIX="$(realpath -m -- "${1:-$HOME/.local/opt/vandrel}")"
cd "$(dirname "$0")/.."
DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
BUILD_DIR="${BUILD_DIR:-build}"

./scripts/install-deps.sh
./scripts/build.sh Vandrel Orlimet sfx.bin help_pages
cmake --install "$BUILD_DIR" --prefix "$PREFIX"

mkdir -p "$DATA_HOME/applications"
for entry in vandrel.desktop orlimet.desktop; do
  install -m 644 "$PREFIX/share/applications/$entry" "$DATA_HOME/applications/$entry"
done
for icon in vandrel.svg orlimet.svg; do
  install -D -m 644 "$PREFIX/share/icons/hicolor/scalable/apps/$icon" \
    "$DATA_HOME/icons/hicolor/scalable/apps/$icon"
done

if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$DATA_HOME/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null; then
  # The user's hicolor folder has no index.theme of its own.
  gtk-update-icon-cache -q -f -t "$DATA_HOME/icons/hicolor" || true
fi
echo "Installed in $PREFIX"
