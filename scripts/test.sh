#!/usr/bin/env bash
# Sets everything up and runs every test: a sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer) of the program and its tests with warnings as errors, CTest,
# the Windows round (quillon-cli.exe under wine against this build's quillon-cli, when wine
# is installed), then a short run of every fuzz target over its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage prints how long it took, so a slow machine shows where the time goes.
stage_start=$SECONDS
stage_done() {
  echo "== stage $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

bash scripts/setup.sh
stage_done setup

BUILD=${QUILLON_TEST_BUILD:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_TESTS=ON -DQUILLON_WERROR=ON
cmake --build "$BUILD"
stage_done build

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
stage_done tests

if [ "${QUILLON_SKIP_WINDOWS:-0}" != "1" ] && { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
  QUILLON_LINUX_CLI="$BUILD/quillon-cli" bash scripts/test-windows.sh
  stage_done "windows round"
fi

if [ "${QUILLON_SKIP_FUZZ:-0}" != "1" ]; then
  bash scripts/fuzz.sh --smoke
  stage_done "fuzz smoke"
fi
