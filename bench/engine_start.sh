#!/usr/bin/env bash
# The engine and the start, each beside its yardstick in the same run.
#   engine: kivfmt rewriting a 20 MB generated source in place, against
#     `sed -i` stripping its indentation and then `sync`: CPU seconds
#     (user + system), the median of RUNS interleaved pairs (default 7),
#     each tool on its own copy; and callgrind's instruction counts of both,
#     which a shared machine does not move.
#   start: callgrind's instruction counts of `kiv --version`, of `kiv fmt -`
#     on a three-line source, and of kivfmt on the same source; and
#     whether `kiv fmt --check FILE` outside any repository maps libgit2 or
#     reads a certificate bundle (strace), then the same inside a work tree.
# usage: [RUNS=n] bench/engine_start.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
kivfmt=$build/formatter/kivfmt kiv=$build/kiv/kiv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-7}

instructions() {  # command...: the instructions it runs, standard input the tiny source
  valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$@" < "$work/tiny.kiv" > /dev/null 2> "$work/cg.err"
  sed -n 's/.*Collected : \([0-9]*\)/\1/p' "$work/cg.err"
}

cpu() {  # command...: user + system seconds of one run
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null
  awk '{ printf "%.3f", $1 + $2 }' "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$root/bench/kiv_source.sh" 20 > "$work/src.kiv"
printf 'sub a\nx = 1\nendsub\n' > "$work/tiny.kiv"
: > "$work/kivfmt.cpu"
: > "$work/sed.cpu"
: > "$work/ratio"
for ((run = 0; run < runs; run++)); do
  cp "$work/src.kiv" "$work/k.kiv"
  cp "$work/src.kiv" "$work/s.kiv"
  sync
  k=$(cpu "$kivfmt" "$work/k.kiv")
  s=$(cpu sh -c 'sed -i "s/^[ \t]*//" "$1" && sync' _ "$work/s.kiv")
  echo "$k" >> "$work/kivfmt.cpu"
  echo "$s" >> "$work/sed.cpu"
  awk -v k="$k" -v s="$s" 'BEGIN { printf "%.3f\n", (s > 0 ? k / s : 0) }' >> "$work/ratio"
done
echo "engine, 20 MB in place, median of $runs interleaved runs (CPU seconds)"
printf '  %-28s %8s\n' kivfmt "$(median < "$work/kivfmt.cpu")" "sed -i + sync" "$(median < "$work/sed.cpu")" \
  "kivfmt / sed (pair by pair)" "$(median < "$work/ratio")"
cp "$work/src.kiv" "$work/k.kiv"
cp "$work/src.kiv" "$work/s.kiv"
echo "engine, 20 MB in place (instructions)"
printf '  %-28s %12s\n' kivfmt "$(instructions "$kivfmt" "$work/k.kiv")" \
  "sed -i" "$(instructions sed -i 's/^[ \t]*//' "$work/s.kiv")"

echo "start (instructions)"
cp "$work/tiny.kiv" "$work/t.kiv"
printf '  %-28s %12s\n' "kivfmt FILE (3 lines)" "$(instructions "$kivfmt" "$work/t.kiv")" \
  "kiv --version" "$(instructions "$kiv" --version)" \
  "kiv fmt - (3 lines)" "$(instructions "$kiv" fmt -)"

# Which files a run opens: libgit2 and the certificate bundle, or neither.
opens() {  # folder, command...
  local at=$1
  shift
  (cd "$at" && strace -f -e trace=openat -o "$work/trace" "$@" > /dev/null 2>&1 || true)
  local git cert
  git=$(grep -v ENOENT "$work/trace" | grep -c 'libgit2' || true)
  cert=$(grep -cE 'ca-certificates|/etc/ssl/certs' "$work/trace" || true)
  echo "libgit2 opened: $git, certificate files opened: $cert"
}
mkdir "$work/outside" "$work/tree"
cp "$work/tiny.kiv" "$work/outside/a.kiv"
cp "$work/tiny.kiv" "$work/tree/a.kiv"
git init -q "$work/tree"
echo "kiv fmt --check FILE outside any repository: $(opens "$work/outside" "$kiv" fmt --check a.kiv)"
echo "kiv fmt --check . in a work tree:             $(opens "$work/tree" "$kiv" fmt --check .)"
