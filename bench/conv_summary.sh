#!/usr/bin/env bash
# Runs the conversion benchmark and prints one table: GB/s (10^9 bytes of
# input per second) of each implementation, per conversion and size.
# usage: bench/conv_summary.sh [CONV_BENCH]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/conv_bench}
"$bench" --benchmark_format=csv --benchmark_min_time=0.2 2> /dev/null | awk -F, '
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  {
    name = $1; gsub(/"/, "", name)
    n = split(name, part, "/")
    size = part[n]; impl = (n == 3) ? part[2] : part[1]; op = (n == 3) ? part[1] : "memcpy"
    gbs = $col["bytes_per_second"] / 1e9
    key = op SUBSEP size
    if (!(key in seen)) { seen[key] = 1; keys[++nk] = key }
    line[key] = line[key] sprintf(" %s=%.2f", impl, gbs)
  }
  END {
    for (i = 1; i <= nk; i++) { split(keys[i], k, SUBSEP); printf "%-14s %9s %s\n", k[1], k[2], line[keys[i]] }
  }'
