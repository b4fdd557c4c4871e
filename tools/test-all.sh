#!/usr/bin/env bash
# Builds everything and runs every test: the release build with g++ (valgrind
# memcheck of the programs and the fuzz corpora included), the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, a clang build with
# its own warnings, the playground's module in Node.js and its page in
# Chromium against the release build's kiv, and each libFuzzer target for
# a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
# The tests of links planted in shared directories run with the kernel's
# protection on, as most systems ship it; they skip, saying so, where it
# is off and this script may not turn it on.
protected=/proc/sys/fs/protected_symlinks
if [ -w "$protected" ] && [ "$(cat "$protected")" = 0 ]; then
  echo 1 > "$protected" || echo "test-all: fs.protected_symlinks stays off" >&2
fi
jobs=$(nproc)
for preset in release sanitize clang; do
  echo "== $preset"
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "== playground"
bash tools/build-playground.sh
(cd playground && npm ci --no-audit --no-fund)
# Bounded: both take seconds; a browser that hangs must not hold CI.
KIV_PROGRAM=$root/build/release/kiv/kiv timeout 600 node --test \
  playground/module_test.mjs playground/page_test.mjs
echo "== fuzz"
bash tools/fuzz-run.sh "${KIV_FUZZ_SECONDS:-60}"
