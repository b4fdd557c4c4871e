#!/usr/bin/env bash
# kiv fmt --check run again over an unchanged tree of small formatted
# files, which the cache of files known formatted answers, beside
# `find -printf '%s %T@'` over the same tree (a walk that stats every
# file, the least any check must do) in the same run. For each size in
# FILES (default "10000 100000", in folders of 1,000 files), outside git
# and inside a git work tree with an .editorconfig, it prints the median
# CPU seconds (user + system) of RUNS runs (default 5), taken in turn:
#  - kiv fmt --check with the cache filled by a run before;
#  - the first run, the cache emptied before each (what filling it costs);
#  - kiv fmt --check --no-cache, every file read (skipped with NO_CACHE=0);
#  - the other build's kiv fmt --check with its own cache filled
#    (BASELINE_BUILD, to compare a change);
#  - find -printf, the yardstick: each row's ratio to it is the median of
#    the ratios of the runs taken side by side.
# The cache lies in a folder of its own (XDG_CACHE_HOME), never the user's.
# usage: [RUNS=n] [FILES="n ..."] [NO_CACHE=0] [BASELINE_BUILD=dir] bench/fmt_cache_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
kiv=$build/kiv/kiv
runs=${RUNS:-5} sizes=${FILES:-"10000 100000"} no_cache=${NO_CACHE:-1} baseline=${BASELINE_BUILD:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

make_tree() {  # dir, files, in git (0/1)
  rm -rf "$1" && mkdir -p "$1"
  local i
  for ((i = 0; i < $2; i++)); do
    ((i % 1000 == 0)) && mkdir -p "$1/d$((i / 1000))"
    printf 'if x then\n   y = 1\nendif\n' > "$1/d$((i / 1000))/f$i.kiv"
  done
  if [ "$3" = 1 ]; then
    git -C "$1" init -q
    printf 'root = true\n[*.kiv]\ninsert_final_newline = true\n' > "$1/.editorconfig"
  fi
  # The cache takes no file changed within its file system's granularity.
  sleep 3.1
}

cpu() {  # command... : prints its user + system seconds, to the microsecond
  python3 -c 'import os, sys
null = os.open(os.devnull, os.O_WRONLY)
pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ,
                      file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
_, _, r = os.wait4(pid, 0)
print(f"{r.ru_utime + r.ru_stime:.6f}")' "$@"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for n in $sizes; do
  for in_git in 0 1; do
    tree=$work/tree
    make_tree "$tree" "$n" "$in_git"
    where=$([ "$in_git" = 1 ] && echo "in git, .editorconfig" || echo "outside git")
    rm -rf "$XDG_CACHE_HOME"
    "$kiv" fmt --check "$tree" > /dev/null  # fills the cache
    # A build trusts none of another's entries: the other build's own
    # cache, filled the same way, keeps each from emptying the other's.
    if [ -n "$baseline" ]; then
      rm -rf "$work/baseline-cache"
      XDG_CACHE_HOME=$work/baseline-cache "$baseline/kiv/kiv" fmt --check "$tree" > /dev/null
    fi
    rows=(cached first)
    [ "$no_cache" = 1 ] && rows+=(no-cache)
    [ -n "$baseline" ] && rows+=(baseline)
    rows+=(find)
    : > "$work/times"
    for _ in $(seq "$runs"); do
      yard=$(cpu find "$tree" -printf '%s %T@\n')
      for row in "${rows[@]}"; do
        case $row in
          cached) t=$(cpu "$kiv" fmt --check "$tree") ;;
          first)
            mv "$XDG_CACHE_HOME" "$work/kept"
            t=$(cpu "$kiv" fmt --check "$tree")
            rm -rf "$XDG_CACHE_HOME" && mv "$work/kept" "$XDG_CACHE_HOME"
            ;;
          no-cache) t=$(cpu "$kiv" fmt --check --no-cache "$tree") ;;
          baseline) t=$(XDG_CACHE_HOME=$work/baseline-cache cpu "$baseline/kiv/kiv" fmt --check "$tree") ;;
          find) t=$yard ;;
        esac
        echo "$row $t $(awk -v a="$t" -v b="$yard" 'BEGIN { print (b > 0 ? a / b : 0) }')" >> "$work/times"
      done
    done
    echo "== kiv fmt --check, $n files, $where"
    for row in "${rows[@]}"; do
      secs=$(awk -v r="$row" '$1 == r { print $2 }' "$work/times" | median)
      ratio=$(awk -v r="$row" '$1 == r { print $3 }' "$work/times" | median)
      printf '%-10s %8.3f s CPU  %7.2fx find -printf\n' "$row" "$secs" "$ratio"
    done
  done
done
