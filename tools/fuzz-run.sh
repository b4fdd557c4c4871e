#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time on
# a scratch copy of its seed corpus; fails on the first finding.
# usage: tools/fuzz-run.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in conv lex rules format dyn lsp; do
  mkdir -p "$work/$target"
  cp fuzz/corpus/$target/* "$work/$target/"
  dict=()
  case $target in
    lex|format) dict=(-dict=fuzz/dict/kiv.dict) ;;
    rules) dict=(-dict=fuzz/dict/rules.dict) ;;
    lsp) dict=(-dict=fuzz/dict/lsp.dict) ;;
  esac
  if ! build/fuzz/fuzz/${target}_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$work/" "${dict[@]}" "$work/$target" > "$work/$target.log" 2>&1; then
    tail -40 "$work/$target.log"
    echo "fuzz: $target found a failure" >&2
    exit 1
  fi
  runs=$(awk '/stat::number_of_executed_units/ { print $NF }' "$work/$target.log")
  echo "fuzz: $target: $runs executions in ${seconds}s, nothing found"
done
