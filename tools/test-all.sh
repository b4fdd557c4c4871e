#!/usr/bin/env bash
# Builds everything and runs every test: the release build with g++ (valgrind
# memcheck of the programs and the fuzz corpora included), the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, a clang build with
# its own warnings, and each libFuzzer target for a bounded time.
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
echo "== fuzz"
bash tools/fuzz-run.sh "${KIV_FUZZ_SECONDS:-60}"
