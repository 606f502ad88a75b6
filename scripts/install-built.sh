#!/usr/bin/env bash
# Installs what is already built in $BUILD_DIR (default build) for this user:
#   ./scripts/install-built.sh [program folder]      (default ~/.local/opt/vandrel)
# The programs, sfx.bin and Help/ go to the program folder; the desktop entries, the icons
# (SVG and PNG) and the MIME type of the archives to ~/.local/share (under $XDG_DATA_HOME when
# set), whose desktop, MIME and icon caches are then refreshed. Every file written is listed in
# installed-files.txt in the program folder, which scripts/uninstall.sh reads.
set -euo pipefail
# Made absolute before leaving the caller's folder: the entries name the programs by it.
PREFIX="$(realpath -m -- "${1:-$HOME/.local/opt/vandrel}")"
if [[ "$PREFIX" == *$'\n'* ]]; then
  echo "A program folder whose name holds a line break cannot be listed for the uninstall." >&2
  exit 1
fi
cd "$(dirname "$0")/.."
DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
BUILD_DIR="${BUILD_DIR:-build}"
. scripts/desktop-caches.sh

# Installed first into a folder of its own, so that what it writes is known file by file.
STAGE="$(mktemp -d)"
trap 'rm -rf -- "$STAGE"' EXIT
DESTDIR="$STAGE" cmake --install "$BUILD_DIR" --prefix "$PREFIX" >/dev/null

# The folders made here, the program folder and the data folder with their missing parents,
# listed with a trailing slash for the uninstall to remove when they are left empty; those an
# earlier install made are still listed.
MANIFEST="$PREFIX/installed-files.txt"
made=()
if [ -f "$MANIFEST" ]; then
  while IFS= read -r line; do
    [[ "$line" != */ ]] || made+=("$line")
  done <"$MANIFEST"
fi
note_missing() { # folder
  local folder="$1"
  while [ ! -e "$folder" ] && [ "$folder" != / ]; do
    made+=("$folder/")
    folder="$(dirname -- "$folder")"
  done
}
note_missing "$PREFIX"
note_missing "$DATA_HOME"
mkdir -p -- "$PREFIX"
# Unlinked first: a program still running from the folder keeps its old file.
cp -R --remove-destination -- "$STAGE$PREFIX/." "$PREFIX/"
written=()
while IFS= read -r -d '' file; do
  written+=("$PREFIX/${file#"$STAGE$PREFIX/"}")
done < <(find "$STAGE$PREFIX" -type f -print0)

# What the desktop reads from the user's data folder.
copy_to_data() { # file below $PREFIX/share, the same place below $DATA_HOME
  install -D -m 644 -- "$PREFIX/share/$1" "$DATA_HOME/$1"
  written+=("$DATA_HOME/$1")
}
for entry in vandrel.desktop orlimet.desktop; do
  copy_to_data "applications/$entry"
done
while IFS= read -r -d '' icon; do
  copy_to_data "${icon#"$PREFIX/share/"}"
done < <(find "$PREFIX/share/icons" -type f -print0)
copy_to_data mime/packages/vandrel-archive.xml

printf '%s\n' "${written[@]}" "$MANIFEST" "${made[@]}" >"$MANIFEST"
refresh_desktop_caches
echo "Installed in $PREFIX"
