#!/usr/bin/env bash
# The playground's goals beside the native kiv, in one run: the module's
# size, format of 20 MB against kiv fmt -, the page's start and typing into
# a 10,000-line source in headless Chromium (bench/playground_bench.mjs).
# Builds the playground and the release kiv first when missing.
# usage: bench/playground_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cd "$root"
bash tools/build-playground.sh > /dev/null
(cd playground && npm ci --no-audit --no-fund > /dev/null)
if [ ! -x "$build/kiv/kiv" ]; then
  cmake --preset release > /dev/null && cmake --build --preset release --target kiv_program
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash bench/kiv_source.sh 20 > "$work/big.kiv"
bash bench/kiv_source.sh 1 > "$work/one.kiv"
head -n 10000 "$work/one.kiv" > "$work/lines.kiv"
node bench/playground_bench.mjs "$build/kiv/kiv" "$work/big.kiv" "$work/lines.kiv"
