#!/usr/bin/env bash
# Builds everything and runs the main job: kivfmt on a copy of the sample
# program from examples/ (the repository stays as it is).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
cmake --preset release > /dev/null
cmake --build --preset release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/sample.kiv "$work/sample.kiv"
echo "== kivfmt $work/sample.kiv"
build/release/formatter/kivfmt "$work/sample.kiv"
echo "== kivfmt -kiva (aligned comments)"
build/release/formatter/kivfmt -kiva "$work/sample.kiv"
