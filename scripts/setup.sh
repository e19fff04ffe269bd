#!/usr/bin/env bash
# Installs what building, running and testing Quillon needs, with apt-get. Installs only
# what is missing, so a second run does nothing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl1-mesa-dev
  libcli11-dev nlohmann-json3-dev
  help2man bash-completion
  clang libclang-rt-14-dev
  xvfb xauth x11-apps imagemagick python3-pil
  libsquish-dev libpng-dev libzip-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 zip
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
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
