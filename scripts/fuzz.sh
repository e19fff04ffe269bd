#!/usr/bin/env bash
# Builds the libFuzzer targets with clang. --smoke: replay each corpus and run each target
# for FUZZ_SECONDS (default 30), FUZZ_JOBS targets at a time (default: the number of cores).
# Otherwise: run the target named by $1 for $2 seconds, growing its corpus in
# fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLON_FUZZ=ON -DQUILLON_GUI=OFF -DQUILLON_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all

targets=$(ls "$BUILD"/fuzz/ | grep '^fuzz_' | grep -v '\.' || true)
if [ "${1:-}" = "--smoke" ]; then
  # Each target is one process on one core, so the targets run side by side, as many at a
  # time as there are cores (FUZZ_JOBS), each for the full FUZZ_SECONDS: on two cores the
  # smoke takes half as long as one after the other, and no target is run for less time.
  secs=${FUZZ_SECONDS:-30}
  jobs=${FUZZ_JOBS:-$(nproc)}
  logs=$(mktemp -d)
  smoke_one() {
    local t=$1 corpus=fuzz/corpus/${1#fuzz_} work rc=0
    mkdir -p "$corpus"
    work=$(mktemp -d)
    {
      echo "== $t: replay $(ls "$corpus" | wc -l) corpus files, then ${secs}s"
      "$BUILD/fuzz/$t" -runs=0 "$corpus" 2>&1 | tail -1 || rc=1
      "$BUILD/fuzz/$t" -max_total_time="$secs" -max_len=65536 "$work" "$corpus" 2>&1 | tail -1 || rc=1
    } >"$logs/$t.log"
    rm -rf "$work"
    echo "$rc" >"$logs/$t.rc"
  }
  echo "== fuzz smoke: $(echo $targets | wc -w) targets, ${secs}s each, $jobs at a time"
  for t in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    smoke_one "$t" &
  done
  wait
  failed=0
  for t in $targets; do
    cat "$logs/$t.log"
    if [ "$(cat "$logs/$t.rc" 2>/dev/null || echo 1)" != "0" ]; then
      echo "== $t FAILED"
      failed=1
    fi
  done
  rm -rf "$logs"
  exit $failed
else
  t=fuzz_$1
  secs=${2:-600}
  mkdir -p "fuzz/corpus/$1"
  "$BUILD/fuzz/$t" -max_total_time="$secs" -max_len=65536 "fuzz/corpus/$1"
fi
