#!/usr/bin/env bash
# Cross-builds quillon-cli.exe for 64-bit Windows with Debian's mingw-w64 and packs it with
# the README into a zip. Installs what is missing with apt-get first (as root, or through
# sudo), so a second run installs nothing.
#
#   bash scripts/build-windows.sh            # build/windows/quillon-cli.exe and the zip
#
# QUILLON_WINDOWS_BUILD sets the build folder (default build/windows); QUILLON_WINDOWS_TESTS=ON
# also builds quillon_windows_tests.exe (the tests of the Windows file layer, run under wine
# by scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build zip
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  libcli11-dev nlohmann-json3-dev
  libstb-dev
)
TESTS=${QUILLON_WINDOWS_TESTS:-OFF}
# wine runs the .exe in the Windows round of tests (scripts/test-windows.sh); GoogleTest is
# built from its Debian sources for the Windows tests.
if [ "${QUILLON_NO_WINE:-0}" != "1" ]; then PACKAGES+=(wine64); fi
if [ "$TESTS" = ON ]; then PACKAGES+=(googletest); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD=${QUILLON_WINDOWS_BUILD:-build/windows}
cmake -S . -B "$BUILD" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUILLON_GUI=OFF -DQUILLON_TESTS="$TESTS"
TARGETS=(quillon-cli)
if [ "$TESTS" = ON ]; then TARGETS+=(quillon_windows_tests); fi
cmake --build "$BUILD" --target "${TARGETS[@]}" -j"${QUILLON_JOBS:-$(nproc)}"

# Only DLLs that every Windows has: no C or C++ runtime, threads or zlib DLL beside the .exe.
EXE="$BUILD/quillon-cli.exe"
dlls=$(x86_64-w64-mingw32-objdump -p "$EXE" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
unexpected=$(printf '%s\n' "$dlls" | grep -viE '^(kernel32|user32|shell32|advapi32|ole32|msvcrt|ws2_32|api-ms-win-.*)\.dll$' || true)
if [ -n "$unexpected" ]; then
  echo "quillon-cli.exe needs DLLs that Windows does not have:" >&2
  printf '  %s\n' $unexpected >&2
  exit 1
fi

(cd "$BUILD" && cpack -G ZIP >/dev/null)
echo "Built $EXE (imports: $(echo $dlls))"
echo "Packed $(ls "$BUILD"/quillon-*-win64.zip)"
