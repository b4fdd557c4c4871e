#!/usr/bin/env bash
# Runs the conversion benchmark and prints one table: GB/s (10^9 bytes of
# input per second) of each implementation, per conversion and size, the
# median of REPS runs (default 5) taken in a random interleaved order, so
# that ours and the peers meet the same machine state. Each conversion's row
# shows memcpy of the same input size beside it, the ceiling the memory
# system sets. Where the Base64 peer was built in (-DKIV_PEER_BASE64=DIR),
# each Base64 row ends with the ratio of the kernel set the exports choose
# (the widest this processor runs) to the fastest of its paths, then that
# of the export itself, records and all. FILTER (a benchmark regex) limits the run, memcpy
# always included.
# usage: [REPS=n] [FILTER=regex] bench/conv_summary.sh [CONV_BENCH]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/conv_bench}
"$bench" --benchmark_format=csv --benchmark_min_time=0.2 --benchmark_repetitions="${REPS:-5}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    ${FILTER:+--benchmark_filter="^memcpy/|${FILTER}"} 2> /dev/null | awk -F, '
  BEGIN { rank["kiv_scalar"] = 1; rank["kiv_ssse3"] = 2; rank["kiv_avx2"] = 3; rank["kiv_avx512bw"] = 4; rank["kiv_avx512vbmi"] = 5 }
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  {
    name = $1; gsub(/"/, "", name)
    if (name !~ /_median$/) next
    sub(/_median$/, "", name)
    n = split(name, part, "/")
    size = part[n]; impl = (n == 3) ? part[2] : part[1]; op = (n == 3) ? part[1] : "memcpy"
    gbs = $col["bytes_per_second"] / 1e9
    key = op SUBSEP size
    if (!(key in seen)) { seen[key] = 1; keys[++nk] = key }
    line[key] = line[key] sprintf(" %s=%.2f", impl, gbs)
    if (impl in rank && rank[impl] > chosen[key]) { chosen[key] = rank[impl]; ours[key] = gbs }
    if (impl ~ /^peer/ && gbs > peer[key]) peer[key] = gbs
    if (impl == "kiv_export") export[key] = gbs
    if (op == "memcpy") copy[size] = gbs
  }
  END {
    for (i = 1; i <= nk; i++) {
      split(keys[i], k, SUBSEP)
      if (k[1] == "memcpy") continue
      ratio = ""
      if (keys[i] in peer && peer[keys[i]] > 0)
        ratio = sprintf("  ours/peer=%.2f export/peer=%.2f", ours[keys[i]] / peer[keys[i]], export[keys[i]] / peer[keys[i]])
      printf "%-14s %9s  memcpy=%.2f%s%s\n", k[1], k[2], copy[k[2]], line[keys[i]], ratio
    }
  }' | sort -k1,1 -k2,2n
