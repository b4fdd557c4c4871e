#!/usr/bin/env bash
# kiv as users run it, beside the tools they compare it with, in one run:
#  - kiv fmt over 1,000 unformatted copies of examples/sample.kiv in one
#    call (every file on the disk when it returns: its writes are batched),
#    the same with the kiv of another build (BASELINE_BUILD, to compare a
#    change), kiv fmt --check over the formatted tree (with the other
#    build's too), and as yardsticks
#    `sed -i` in one process (which flushes nothing), one kivfmt per file,
#    and clang-format over 1,000 small C files when Debian has it;
#  - kiv conv b64, unb64 and hex on SIZE_MB megabytes (default 1024) of
#    random bytes read from a file, beside base64 -w0, base64 -d and xxd -p.
# Each row is the median of RUNS runs (default 5), the fastest beside it, on
# fresh copies flushed to disk first; conversions write to /dev/null. On a
# shared machine compare rows of one run, not times of different runs.
# usage: [RUNS=n] [SIZE_MB=n] [BASELINE_BUILD=dir] bench/kiv_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
kiv=$build/kiv/kiv kivfmt=$build/formatter/kivfmt
runs=${RUNS:-5} size_mb=${SIZE_MB:-1024} baseline=${BASELINE_BUILD:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_tree() {  # dir, source file, extension
  rm -rf "$1" && mkdir -p "$1"
  for i in $(seq 1 1000); do cp "$2" "$1/f$i.$3"; done
  sync
}

timed() {  # label, setup command, measured command...
  local label=$1 setup=$2 times=
  shift 2
  for _ in $(seq "$runs"); do
    eval "$setup"
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s.%N)
    times="$times $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  done
  # shellcheck disable=SC2086
  printf '%s\n' $times | sort -g | awk -v label="$label" '{ t[NR] = $1 }
    END { printf "%-44s %8.3f s  (fastest %.3f)\n", label, t[int((NR + 1) / 2)], t[1] }'
}

per_file_kivfmt() { for f in "$work"/tree/*.kiv; do "$kivfmt" "$f" > /dev/null; done; }

echo "== 1,000 files of $(wc -c < "$root/examples/sample.kiv") bytes"
timed "kiv fmt DIR (default -j)" "fresh_tree $work/tree $root/examples/sample.kiv kiv" "$kiv" fmt "$work/tree"
if [ -n "$baseline" ]; then
  timed "kiv fmt DIR (default -j), BASELINE_BUILD" "fresh_tree $work/tree $root/examples/sample.kiv kiv" \
    "$baseline/kiv/kiv" fmt "$work/tree"
fi
timed "kiv fmt -j 16 DIR" "fresh_tree $work/tree $root/examples/sample.kiv kiv" "$kiv" fmt -j 16 "$work/tree"
fresh_tree "$work/tree" "$root/examples/sample.kiv" kiv && "$kiv" fmt "$work/tree"
timed "kiv fmt --check DIR (formatted)" ":" "$kiv" fmt --check "$work/tree"
if [ -n "$baseline" ]; then
  timed "kiv fmt --check DIR (formatted), BASELINE_BUILD" ":" "$baseline/kiv/kiv" fmt --check "$work/tree"
fi
timed "sed -i 's/^[ \\t]*//' (one process)" "fresh_tree $work/tree $root/examples/sample.kiv kiv" \
  sed -i 's/^[ \t]*//' "$work"/tree/*.kiv
timed "kivfmt, one process per file" "fresh_tree $work/tree $root/examples/sample.kiv kiv" per_file_kivfmt
if command -v clang-format > /dev/null; then
  timed "clang-format -i (1,000 C files, one process)" "fresh_tree $work/ctree $root/examples/host-project/kivconv_host.c c" \
    clang-format -i "$work"/ctree/*.c
fi

echo "== conversions of $size_mb MB"
head -c "$((size_mb << 20))" /dev/urandom > "$work/bytes"
"$kiv" conv b64 "$work/bytes" > "$work/b64"
"$kiv" conv hex "$work/bytes" > "$work/hex"
rm -rf "$work/tree" "$work/ctree"
for row in "kiv conv b64|$kiv conv b64 $work/bytes" "base64 -w0|base64 -w0 $work/bytes" \
  "kiv conv unb64|$kiv conv unb64 $work/b64" "base64 -d|base64 -d $work/b64" \
  "kiv conv hex|$kiv conv hex $work/bytes" "xxd -p|xxd -p $work/bytes"; do
  label=${row%%|*} cmd=${row#*|}
  # shellcheck disable=SC2086
  timed "$label" ":" $cmd
done
