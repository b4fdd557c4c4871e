#!/usr/bin/env bash
# Builds the tools alone (no test, benchmark or fuzzing library) in
# build/tools and runs the main job: kivfmt on a copy of the sample program
# from examples/ (the repository stays as it is).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh --tools
cmake --preset tools > /dev/null
cmake --build --preset tools --target kivfmt kiv_program kivlex
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/sample.kiv "$work/sample.kiv"
echo "== kivfmt $work/sample.kiv"
build/tools/formatter/kivfmt "$work/sample.kiv"
echo "== kivfmt -kiva (aligned comments)"
build/tools/formatter/kivfmt -kiva "$work/sample.kiv"
