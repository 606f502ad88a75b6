#!/usr/bin/env bash
# Installs the Debian packages that are missing:
#   ./scripts/install-deps.sh            what building and running the programs needs
#   ./scripts/install-deps.sh --tests    that, and the tools of the tests, the format check,
#                                        the sanitizer and fuzz runs and the benchmarks
# Only what is missing is installed, so a second run costs a few milliseconds.
set -euo pipefail

# Building (CMake and Ninja, the compiler, pkg-config for Magick++); Qt with the picture formats
# beyond its own, the SVG reader of the icons and its French texts; the libraries of the picture
# loader and the compressor; the desktop's caches the install refreshes and the opener of help
# pages and members (xdg-open); the free fonts of the forms' metrics, one for CJK file names,
# and the icon theme of the folder and file pictures. The user's own locale is used as it is.
PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-image-formats-plugins libqt6svg6 qt6-translations-l10n
  zlib1g-dev libjpeg62-turbo-dev libmagick++-dev
  shared-mime-info xdg-utils desktop-file-utils gtk-update-icon-cache
  fonts-liberation2 fonts-wqy-microhei adwaita-icon-theme
)
# The tests (GoogleTest; every locale, for the regional settings they read; a real display with
# a window manager, a tray and the tools that drive and look at it; ImageMagick's programs; the
# peers of the benchmarks; setfacl, for the folders with a default ACL), the format check, the
# checks of .clang-tidy, and clang with libFuzzer for the sanitizer and fuzz runs.
TEST_PACKAGES=(
  libgtest-dev locales-all clang-format clang-tidy
  gzip zip unzip pigz
  xvfb xauth openbox xdotool x11-utils trayer imagemagick libglib2.0-bin acl
  clang libclang-rt-dev llvm
)

print=0
for arg in "$@"; do
  case "$arg" in
    --tests) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    --print) print=1 ;; # names the packages, one a line, and installs nothing
    *)
      echo "usage: $0 [--tests] [--print]" >&2
      exit 2
      ;;
  esac
done
if [ "$print" = 1 ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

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
