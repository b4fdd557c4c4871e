#!/usr/bin/env bash
# kivfmt as a whole process on generated Kiv files of 10 MB and 100 MB:
# MB/s and peak memory, with `sed 's/^[ \t]*//'` on the same file in the
# same run as a yardstick; user and system seconds show where the time
# goes. The file is rewritten by kivfmt, its output goes
# to /dev/null. Each tool runs RUNS times (default 3), each time on a fresh
# copy that is flushed to disk first (kivfmt flushes what it writes, and
# should not also pay for the copy), and its fastest run is shown: on a
# shared machine the slower ones measure the neighbours.
# A last row runs kivfmt once per file over 1,000 copies of
# examples/sample.kiv, where starting the process and the per-file checks
# of the write (rights, metadata, the flush) dominate.
# usage: [RUNS=n] bench/kivfmt_bench.sh [KIVFMT] [SIZES_MB...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kivfmt=${1:-$root/build/release/formatter/kivfmt}
shift || true
sizes=("${@:-10 100}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generate() { "$root/bench/kiv_source.sh" "$1"; }

measure() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > /dev/null
  read -r secs user sys kb < "$work/time"
  echo "$label $secs $user $sys $kb"
}

fastest() {  # label, command... : the fastest of RUNS runs, on fresh flushed copies
  local label=$1 best="" out
  shift
  for ((run = 0; run < ${RUNS:-3}; run++)); do
    cp "$work/src.kiv" "$work/run.kiv"
    sync
    out=$(measure "$label" "$@" "$work/run.kiv")
    if [ -z "$best" ] || awk -v a="$(cut -d' ' -f2 <<< "$out")" -v b="$(cut -d' ' -f2 <<< "$best")" 'BEGIN { exit !(a < b) }'; then
      best=$out
    fi
  done
  echo "$best"
}

printf '%-8s %-8s %10s %8s %8s %10s %12s %14s\n' size tool seconds user sys MB/s peak_MB peak/size
for mb in ${sizes[@]}; do
  generate "$mb" > "$work/src.kiv"
  bytes=$(stat -c %s "$work/src.kiv")
  for tool in kivfmt sed; do
    if [ "$tool" = kivfmt ]; then
      out=$(fastest kivfmt "$kivfmt")
    else
      out=$(fastest sed sed 's/^[ \t]*//')
    fi
    read -r label secs user sys kb <<< "$out"
    awk -v mb="$mb" -v l="$label" -v s="$secs" -v u="$user" -v y="$sys" -v kb="$kb" -v b="$bytes" 'BEGIN {
      printf "%-8s %-8s %10.2f %8.2f %8.2f %10.1f %12.1f %14.2f\n", mb "MB", l, s, u, y, (s > 0 ? b / 1e6 / s : 0), kb / 1024, kb * 1024 / b }'
  done
done

small_files() {  # kivfmt once per file over 1,000 unformatted copies of the sample
  local best="" secs
  for ((run = 0; run < ${RUNS:-3}; run++)); do
    rm -rf "$work/many" && mkdir "$work/many"
    for i in $(seq 1000); do cp "$root/examples/sample.kiv" "$work/many/$i.kiv"; done
    sync
    /usr/bin/time -f "%e" -o "$work/time" sh -c 'for f in "$2"/*.kiv; do "$1" "$f" > /dev/null; done' _ "$kivfmt" "$work/many"
    secs=$(cat "$work/time")
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
  done
  printf '%-8s %-8s %10.2f\n' "1000x" kivfmt "$best"
}
small_files
