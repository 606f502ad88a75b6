#!/usr/bin/env bash
# Removes what scripts/install.sh wrote for this user:
#   ./scripts/uninstall.sh [program folder]      (default ~/.local/opt/vandrel)
# Every file listed in the folder's installed-files.txt goes, then the folders left empty, and
# the desktop, MIME and icon caches of ~/.local/share (under $XDG_DATA_HOME when set) are
# refreshed. What the programs wrote at run time (Vandrel.cfg, Orlimet.cfg, the selection lists
# and the journal in Script/) is the user's and stays; the scheduler started from this folder is
# asked to close, and the start-up entry of the automatic backup goes when it starts this
# folder's scheduler. The folders the install made go too when they are left empty.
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
# The folders the install made (listed with a trailing slash): the program folder, its parents
# and those of the data folder, nothing else.
made_by_install() { [[ "$PREFIX/" == "$1"* || "$DATA_HOME/" == "$1"* ]]; }

# Whether a process of this user runs the folder's scheduler (its file possibly replaced).
scheduler_runs() {
  local exe
  for proc in /proc/[0-9]*; do
    [ -O "$proc" ] || continue
    exe="$(readlink -- "$proc/exe" 2>/dev/null)" || continue
    if [ "$exe" = "$PREFIX/Orlimet" ] || [ "$exe" = "$PREFIX/Orlimet (deleted)" ]; then
      return 0
    fi
  done
  return 1
}

# Closed through its own window class, before its programs go: it would go on starting an
# archiver that is no more. The program sends the message only to the scheduler started from
# its folder.
if [ -x "$PREFIX/Orlimet" ] && scheduler_runs; then
  if ! "$PREFIX/Orlimet" --close; then
    echo "The scheduler started from $PREFIX did not close; quit it from its icon." >&2
  fi
fi

folders=()
made=()
while IFS= read -r file; do
  [ -n "$file" ] || continue
  if [[ "$file" == */ ]]; then
    if made_by_install "$file"; then
      made+=("${file%/}")
    fi
    continue
  fi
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

# The program an entry's Exec starts: the string escapes of the value undone, then its first
# argument read by the quoting of the Desktop Entry rules (in double quotes a backslash takes
# the next character; "%%" is a percent sign).
entry_program() { # entry file
  local line value="" group="" unescaped="" program="" c i quoted=0
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" == "["* ]]; then
      group="$line"
    elif [ "$group" = "[Desktop Entry]" ] && [[ "$line" =~ ^Exec[[:space:]]*=[[:space:]]*(.*)$ ]]; then
      value="${BASH_REMATCH[1]}"
      break
    fi
  done <"$1"
  for ((i = 0; i < ${#value}; i++)); do
    c="${value:i:1}"
    if [ "$c" = "\\" ] && [ $((i + 1)) -lt ${#value} ]; then
      i=$((i + 1))
      case "${value:i:1}" in
        s) c=" " ;;
        n) c=$'\n' ;;
        t) c=$'\t' ;;
        r) c=$'\r' ;;
        \\) c="\\" ;;
        # Not a string escape: left for the quoting below, as lenient readers take it.
        *) c="\\${value:i:1}" ;;
      esac
    fi
    unescaped+="$c"
  done
  for ((i = 0; i < ${#unescaped}; i++)); do
    c="${unescaped:i:1}"
    if [ $quoted = 1 ]; then
      if [ "$c" = '"' ]; then
        quoted=0
        continue
      elif [ "$c" = "\\" ] && [ $((i + 1)) -lt ${#unescaped} ]; then
        i=$((i + 1))
        c="${unescaped:i:1}"
      elif [ "$c" = "%" ] && [ "${unescaped:i+1:1}" = "%" ]; then
        i=$((i + 1))
      fi
    elif [ "$c" = '"' ]; then
      quoted=1
      continue
    elif [ "$c" = " " ]; then
      [ -z "$program" ] || break
      continue
    elif [ "$c" = "%" ] && [ "${unescaped:i+1:1}" = "%" ]; then
      i=$((i + 1))
    fi
    program+="$c"
  done
  printf '%s' "$program"
}

AUTOSTART="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/Automate de Vandrel.desktop"
if [ -f "$AUTOSTART" ] && [ "$(entry_program "$AUTOSTART")" = "$PREFIX/Orlimet" ]; then
  rm -f -- "$AUTOSTART"
fi

refresh_desktop_caches
# Then the folders the install made above them, once the caches left them empty; the deepest
# first.
if [ ${#made[@]} -gt 0 ]; then
  while IFS= read -r folder; do
    rmdir -- "$folder" 2>/dev/null || true
  done < <(printf '%s\n' "${made[@]}" | sort -ru)
fi
echo "Uninstalled from $PREFIX"
