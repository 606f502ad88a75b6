#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need.
# Only what is missing is installed, so a second run costs a few milliseconds.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format
  qt6-base-dev qt6-image-formats-plugins libqt6svg6
  zlib1g-dev libjpeg62-turbo-dev libgtest-dev
  shared-mime-info xdg-utils fonts-liberation2 fonts-wqy-microhei adwaita-icon-theme locales-all
  qt6-translations-l10n
  gzip zip unzip pigz
  xvfb xauth imagemagick openbox xdotool x11-utils trayer
  libmagick++-dev
  desktop-file-utils
  clang libclang-rt-dev llvm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
