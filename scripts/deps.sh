#!/usr/bin/env bash
# deps.sh - installs, from Debian's packages, whatever this project needs that the
# machine lacks. Runs apt-get as root, or through sudo otherwise. The tools for
# the Windows DLL's tests come last and are optional.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libcli11-dev
  mtools dosfstools
  umockdev libumockdev-dev
  srecord python3-intelhex binutils python3
  python3-venv python3-pip python3-setuptools python3-pytest
  doxygen
  time zsh
  gnuplot-nox
  libfuse3-dev fuse3 rsync
  libnotify-bin
  ffmpeg
  systemd
  clang libclang-rt-14-dev
)

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" | fold -s -w 120
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- optional: the 32-bit Windows DLL and its tests under Wine ---------------
# The mingw-w64 i686 cross compilers, Wine with its 32-bit half (the i386
# architecture is enabled for it), Xvfb and xauth, Wine's own fonts (its
# windows' caption buttons are drawn with them); for the zip of make
# dist-windows LLVM's lld-link and llvm-readobj (the COFF import library), zip
# and unzip. Nothing here fails the
# script: where these cannot be installed, the Wine tests are skipped with the
# reason (tests/platform/wine/wine_checks.sh).
wine_packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 fonts-wine xvfb xauth llvm lld zip unzip)

install_wine_tools() {
  local wine_missing=() p
  for p in "${wine_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      wine_missing+=("$p")
    fi
  done
  [ ${#wine_missing[@]} -eq 0 ] && return 0
  echo "Installing (optional, for the Windows DLL tests): ${wine_missing[*]}" | fold -s -w 120
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${SUDO[@]}" dpkg --add-architecture i386 || return 1
  fi
  "${SUDO[@]}" apt-get update -qq || return 1
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${wine_missing[@]}" || return 1
}

if ! install_wine_tools; then
  echo "deps.sh: the Wine tools could not be installed; the Windows DLL tests will be skipped"
fi
exit 0
