#!/usr/bin/env bash
# Two kivfmt binaries must write the same bytes: what each prints, its
# status and the file it leaves, in both modes (-kiv and -kiva), over the
# examples, every fuzz corpus (any bytes are a source), generated sources
# of 1 and 20 MB, their CR LF copies and a source of huge lines. Used to
# show that a change inside the engine keeps every output byte.
# usage: tools/check-same-output.sh OLD_KIVFMT [NEW_KIVFMT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?usage: tools/check-same-output.sh OLD_KIVFMT [NEW_KIVFMT]}
new=${2:-$root/build/release/formatter/kivfmt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/gen"
"$root/bench/kiv_source.sh" 1 > "$work/gen/1mb.kiv"
"$root/bench/kiv_source.sh" 20 > "$work/gen/20mb.kiv"
sed 's/$/\r/' "$work/gen/1mb.kiv" > "$work/gen/1mb-crlf.kiv"
{
  printf 'sub huge\n'
  head -c 3000000 /dev/zero | tr '\0' x
  printf ' = 1 // c\n   if a // b\n'
  head -c 2000000 /dev/zero | tr '\0' ' '
  printf '\nendif\nendsub'
} > "$work/gen/huge-lines.kiv"
# Lines drawn from hostile pieces (keywords that open and close blocks,
# comments, quotes never closed, tabs, carriage returns, the marks 253 and
# 254, blanks alone), the same bytes every time.
awk 'BEGIN {
  srand(2)
  n = split("sub f|endsub|if a then|elseif b|else|endif|loop|endloop|foreach i in l|endfor|begin|end|except|x = 1|// c|  //|\"s // not|\x27q|\t|\r| |\xfd|\xfe|y=f(1,2)   // t|;", piece, "|")
  for (f = 0; f < 40; f++) {
    file = ARGV[1] "/random-" f ".kiv"
    for (l = 0; l < 200; l++) {
      line = ""
      for (k = int(rand() * 4); k > 0; k--) line = line substr("      \t", 1, int(rand() * 8)) piece[1 + int(rand() * n)]
      printf "%s\n", line > file
    }
    close(file)
  }
}' "$work/gen"

# One run of a binary: its output, status and the file after it.
run() {  # binary, mode, source, name
  cp "$3" "$work/$4.kiv"
  local status=0
  "$1" "$2" "$work/$4.kiv" > "$work/$4.out" 2> "$work/$4.err" || status=$?
  echo "$status" > "$work/$4.status"
}

checked=0 differ=0
while IFS= read -r -d '' source; do
  for mode in -kiv -kiva; do
    run "$old" "$mode" "$source" old
    run "$new" "$mode" "$source" new
    for part in kiv out err status; do
      if ! cmp -s "$work/old.$part" "$work/new.$part"; then
        echo "differ: $mode $source ($part)"
        differ=$((differ + 1))
        break
      fi
    done
    checked=$((checked + 1))
  done
done < <(find "$root/examples" "$root/fuzz/corpus" "$work/gen" -type f -print0 | sort -z)

echo "$checked runs, $differ differ"
[ "$differ" -eq 0 ]
