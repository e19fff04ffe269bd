#!/usr/bin/env bash
# Builds the libFuzzer targets with clang. --smoke: replay each corpus and run each target
# for FUZZ_SECONDS (default 30). Otherwise: run the target named by $1 for $2 seconds,
# growing its corpus in fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLON_FUZZ=ON -DQUILLON_GUI=OFF -DQUILLON_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all

targets=$(ls "$BUILD"/fuzz/ | grep '^fuzz_' | grep -v '\.' || true)
if [ "${1:-}" = "--smoke" ]; then
  secs=${FUZZ_SECONDS:-30}
  for t in $targets; do
    corpus=fuzz/corpus/${t#fuzz_}
    mkdir -p "$corpus"
    work=$(mktemp -d)
    echo "== $t: replay $(ls "$corpus" | wc -l) corpus files, then ${secs}s"
    "$BUILD/fuzz/$t" -runs=0 "$corpus" 2>&1 | tail -1
    "$BUILD/fuzz/$t" -max_total_time="$secs" -max_len=65536 "$work" "$corpus" 2>&1 | tail -1
    rm -rf "$work"
  done
else
  t=fuzz_$1
  secs=${2:-600}
  mkdir -p "fuzz/corpus/$1"
  "$BUILD/fuzz/$t" -max_total_time="$secs" -max_len=65536 "fuzz/corpus/$1"
fi
