# Sourced by install-built.sh and uninstall.sh: refreshes the desktop's caches of the user's
# data folder ($DATA_HOME), each only where its folder exists and its tool is installed. A cache
# left describing nothing (after the last uninstall) goes with its folder when that is empty.

# Whether the folder holds files other than those named.
holds_other_files() { # folder name...
  local folder="$1"
  shift
  local skip=()
  for name in "$@"; do
    skip+=(! -name "$name")
  done
  [ -n "$(find "$folder" -type f "${skip[@]}" -print -quit)" ]
}

# Removes the folder and its parents while empty, up to $DATA_HOME (kept).
remove_empty_up() {
  local folder="$1"
  while [[ "$folder" == "$DATA_HOME/"* ]] && rmdir -- "$folder" 2>/dev/null; do
    folder="$(dirname -- "$folder")"
  done
}

refresh_desktop_caches() {
  local apps="$DATA_HOME/applications" mime="$DATA_HOME/mime" icons="$DATA_HOME/icons/hicolor"
  if [ -d "$apps" ]; then
    if ! holds_other_files "$apps" mimeinfo.cache; then
      rm -f -- "$apps/mimeinfo.cache"
      remove_empty_up "$apps"
    elif command -v update-desktop-database >/dev/null; then
      update-desktop-database -q "$apps" || true
    fi
  fi
  if [ -d "$mime" ]; then
    # Everything beside packages/ is built from it: without a package, the folder goes.
    if [ -z "$(find "$mime/packages" -type f -print -quit 2>/dev/null)" ]; then
      rm -rf -- "$mime"
      remove_empty_up "$(dirname -- "$mime")"
    elif command -v update-mime-database >/dev/null; then
      update-mime-database "$mime" || true
    fi
  fi
  if [ -d "$icons" ]; then
    if ! holds_other_files "$icons" icon-theme.cache; then
      rm -f -- "$icons/icon-theme.cache"
      remove_empty_up "$icons"
    elif command -v gtk-update-icon-cache >/dev/null; then
      # The user's hicolor folder has no index.theme of its own.
      gtk-update-icon-cache -q -f -t "$icons" || true
    fi
  fi
}
