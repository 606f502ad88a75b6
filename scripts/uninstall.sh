#!/usr/bin/env bash
# Removes what scripts/install.sh wrote for this user:
#   ./scripts/uninstall.sh [program folder]      (default ~/.local/opt/vandrel)
# Every file listed in the folder's installed-files.txt goes, then the folders left empty, and
# the desktop, MIME and icon caches of ~/.local/share (under $XDG_DATA_HOME when set) are
# refreshed. What the programs wrote at run time (Vandrel.cfg, Orlimet.cfg, the selection lists
# and the journal in Script/) is the user's and stays; the start-up entry of the automatic
# backup goes when it starts this folder's scheduler.
set -euo pipefail
PREFIX="$(realpath -m -- "${1:-$HOME/.local/opt/vandrel}")"
cd "$(dirname "$0")/.."
DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
. scripts/desktop-caches.sh

MANIFEST="$PREFIX/installed-files.txt"
if [ ! -f "$MANIFEST" ]; then
  echo "No install of Vandrel in $PREFIX (no installed-files.txt)." >&2
  exit 1
fi

# Only what lies in the program folder or in the data folder: the list is a file like any other.
inside() { [[ "$1" == "$PREFIX/"* || "$1" == "$DATA_HOME/"* ]]; }
folders=()
while IFS= read -r file; do
  [ -n "$file" ] || continue
  if ! inside "$file"; then
    echo "Left alone, outside the program and data folders: $file" >&2
    continue
  fi
  rm -f -- "$file"
  folders+=("$(dirname -- "$file")")
done <"$MANIFEST"

# The folders left empty, up to the program folder itself and below the data folder.
for folder in "${folders[@]}"; do
  while [[ "$folder" == "$PREFIX" || "$folder" == "$PREFIX/"* || "$folder" == "$DATA_HOME/"* ]]; do
    rmdir -- "$folder" 2>/dev/null || break
    [ "$folder" != "$PREFIX" ] || break
    folder="$(dirname -- "$folder")"
  done
done

AUTOSTART="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/Automate de Vandrel.desktop"
if [ -f "$AUTOSTART" ] && grep -qF -- "$PREFIX/Orlimet" "$AUTOSTART"; then
  rm -f -- "$AUTOSTART"
fi

refresh_desktop_caches
echo "Uninstalled from $PREFIX"
