#!/usr/bin/env bash
# Sets everything up, builds Quillon and starts it on the bundled demo archive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=OFF >/dev/null
cmake --build build/release
cd build/release/demo
exec ../quillon demo.afs "$@"
