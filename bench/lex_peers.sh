#!/usr/bin/env bash
# Whole processes side by side on one generated Kiv file of MB megabytes
# (default 20):
#   lex    every line through `lex` (bench/lex_lines), against the re2c and
#          flex -CF scanners of the same token classes, which only count
#          tokens (configure with -DKIV_PEER_SCANNERS=ON); all three must
#          count the same tokens.
#   fmt    kivfmt rewriting the file in place, against
#          `sed -i 's/^[ \t]*//' f && sync f`, the same durable job with a
#          trivial rule; each run on a fresh copy flushed to disk first.
# Each round runs every tool once, in turn; RUNS rounds (default 7). Shown:
# the median CPU seconds (user + system) and median user seconds of each
# tool, and its median CPU time as a ratio to the yardstick of its group
# (re2c, sed); medians over rounds, since neighbours on a shared machine
# slow some runs down.
# usage: [RUNS=n] bench/lex_peers.sh [BUILD_DIR] [MB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
mb=${2:-20}
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in bench/lex_lines bench/lex_peer_re2c bench/lex_peer_flex formatter/kivfmt; do
  [ -x "$build/$p" ] || { echo "lex_peers: $build/$p missing (KIV_PEER_SCANNERS=ON?)" >&2; exit 2; }
done
"$root/bench/kiv_source.sh" "$mb" > "$work/src.kiv"

run() {  # tool, command... : appends "cpu user" seconds to $work/tool.times
  local tool=$1
  shift
  # The child's own rusage, to the microsecond (time(1) rounds to 10 ms).
  python3 -c '
import os, sys
pid = os.fork()
if pid == 0:
    os.dup2(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
    os.execv(sys.argv[2], sys.argv[2:])
_, status, ru = os.wait4(pid, 0)
if status != 0:
    sys.exit("lex_peers: %s failed (%d)" % (sys.argv[2], status))
print("%.4f %.4f" % (ru.ru_utime + ru.ru_stime, ru.ru_utime))' "$work/$tool.out" "$@" >> "$work/$tool.times"
}

fresh_copy() { cp "$work/src.kiv" "$work/run.kiv" && sync "$work/run.kiv"; }

for ((r = 0; r < runs; r++)); do
  run ours "$build/bench/lex_lines" "$work/src.kiv"
  run re2c "$build/bench/lex_peer_re2c" "$work/src.kiv"
  run flex "$build/bench/lex_peer_flex" "$work/src.kiv"
  fresh_copy && run kivfmt "$build/formatter/kivfmt" "$work/run.kiv"
  fresh_copy && run sed /bin/sh -c 'sed -i "s/^[ \t]*//" "$1" && sync "$1"' _ "$work/run.kiv"
done
for t in re2c flex; do
  if ! cmp -s "$work/ours.out" "$work/$t.out"; then
    echo "lex_peers: $t counts $(cat "$work/$t.out") (tokens lines), ours $(cat "$work/ours.out")" >&2
    exit 1
  fi
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
printf '%-6s %-7s %8s %8s %8s   (%s MB, %s rounds; tokens lines: %s)\n' group tool cpu_s user_s ratio \
  "$mb" "$runs" "$(cat "$work/ours.out")"
row() {  # group, tool, yardstick
  local cpu user base
  cpu=$(cut -d' ' -f1 "$work/$2.times" | median)
  user=$(cut -d' ' -f2 "$work/$2.times" | median)
  base=$(cut -d' ' -f1 "$work/$3.times" | median)
  awk -v g="$1" -v t="$2" -v c="$cpu" -v u="$user" -v b="$base" \
    'BEGIN { printf "%-6s %-7s %8.3f %8.3f %8.2f\n", g, t, c, u, (b > 0 ? c / b : 0) }'
}
row lex ours re2c
row lex re2c re2c
row lex flex re2c
row fmt kivfmt sed
row fmt sed sed
