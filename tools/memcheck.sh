#!/usr/bin/env bash
# Runs kivfmt and kivlex through every exit path under valgrind's memcheck:
# any error or leak fails.
# usage: tools/memcheck.sh KIVFMT KIVLEX
set -euo pipefail
kivfmt=$1 kivlex=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/sample.kiv" "$work/a.kiv"
printf 'word 1 [a-z]+\nbad 2 [z-a]\n' > "$work/bad.rules"

check() {  # expected status, program, arguments...
  local want=$1 status=0
  shift
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    "$@" > /dev/null 2> "$work/valgrind.log" || status=$?
  if [ "$status" -ne "$want" ]; then
    cat "$work/valgrind.log"
    echo "memcheck: $* gave $status, expected $want" >&2
    exit 1
  fi
  echo "memcheck: ok ($status): $(basename "$1") ${*:2}"
}

check 255 "$kivfmt"
check 254 "$kivfmt" "$work/missing.kiv"
check 253 "$kivfmt" /proc/self/comm
check 0 "$kivfmt" "$work/a.kiv"
check 0 "$kivfmt" -kiva "$work/a.kiv"
cp "$root/examples/sample.kiv" "$work/b.kiv"
ln "$work/b.kiv" "$work/b2.kiv"
check 0 "$kivfmt" "$work/b.kiv"  # rewritten in place, behind a backup
: > "$work/backup"
# The mark of a cut rewrite stops it, through any name (where files take marks).
if setfattr -n user.kiv.rewrite -v "$work/backup" "$work/b2.kiv" 2> /dev/null; then
  check 254 "$kivfmt" "$work/b.kiv"
fi
check 253 "$kivlex"
check 254 "$kivlex" "$work/missing.rules"
check 4 "$kivlex" "$work/bad.rules"
check 0 "$kivlex" "$root/runtime/rules/kivlex.rules"
