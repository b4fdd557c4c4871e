#!/usr/bin/env bash
# kiv fmt over many small files beside reading them, in one run: for each
# COUNT (default "1000 10000"; 100000 takes minutes), a tree of COUNT
# copies of examples/sample.kiv, formatted, in folders of 100, outside
# git, then as a git work tree with an .editorconfig and a .gitignore;
# kiv fmt --check over it against cat of the same files, and kiv fmt
# rewriting unformatted copies against sed -i in one process. CPU (user +
# system) through farm-bench, A/B paired, and system calls per file
# through strace -c -f when it is there. Compare rows of one run, not
# times of different runs.
# usage: [COUNTS="1000 10000"] [RUNS=n] bench/walk_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
kiv=$build/kiv/kiv
counts=${COUNTS:-1000 10000} runs=${RUNS:-5}
command -v farm-bench > /dev/null || { echo "walk_bench: farm-bench is needed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/sample.kiv" "$work/unformatted.kiv"
"$kiv" fmt - < "$work/unformatted.kiv" > "$work/formatted.kiv"

tree() {  # dir, count, source
  rm -rf "$1" && mkdir -p "$1"
  for ((i = 0; i < $2; i++)); do
    ((i % 100 == 0)) && mkdir -p "$1/d$((i / 100))"
    cp "$3" "$1/d$((i / 100))/f$i.kiv"
  done
}

in_git() {  # dir
  git -C "$1" init -q
  printf 'root = true\n[*.kiv]\ninsert_final_newline = true\n' > "$1/.editorconfig"
  printf '*.tmp\n' > "$1/.gitignore"
}

calls_per_file() {  # count, command...
  local count=$1
  shift
  command -v strace > /dev/null || return 0
  strace -c -f -o "$work/calls" "$@" > /dev/null 2>&1 || true
  awk -v n="$count" '$NF == "total" { printf "  system calls per file: %.1f\n", $(NF - 2) / n }' "$work/calls"
}

# The rows that say it: the commands, each one's CPU, and the paired ratio.
rows() { grep -E '^(A =|B =|A cpu s|B cpu s|A/B cpu)'; }

for count in $counts; do
  for where in outside git; do
    echo "== $count files, $where git"
    tree "$work/t" "$count" "$work/formatted.kiv"
    [ "$where" = git ] && in_git "$work/t"
    (cd "$work/t" && find . -name '*.kiv' -print0 | sort -z > "$work/list")
    echo "kiv fmt --check DIR  vs  cat of the files"
    (cd "$work/t" && farm-bench -n "$runs" --timeout 900 --vs "sh -c 'xargs -0 cat < $work/list > /dev/null'" \
      -- "$kiv" fmt --check . | rows)
    (cd "$work/t" && calls_per_file "$count" "$kiv" fmt --check .)
    echo "kiv fmt DIR (rewriting)  vs  sed -i in one process"
    tree "$work/u" "$count" "$work/unformatted.kiv"
    [ "$where" = git ] && in_git "$work/u"
    (cd "$work/u" && farm-bench -n 1 --warmup 0 --timeout 900 \
      --vs "sh -c 'xargs -0 sed -i s/^[[:space:]]*// < $work/list'" -- "$kiv" fmt . | rows)
  done
done
