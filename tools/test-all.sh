#!/usr/bin/env bash
# Builds everything and runs every test: the release build with g++, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# clang build with its own warnings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
jobs=$(nproc)
for preset in release sanitize clang; do
  echo "== $preset"
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
