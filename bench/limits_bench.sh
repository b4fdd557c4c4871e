#!/usr/bin/env bash
# kivfmt and kivlex on pathological inputs: seconds, peak memory (also as a
# multiple of the input's size) and exit status for one line of MB
# megabytes (an unterminated string, short tokens, short tokens with CR LF
# line ends; by kivfmt, then by `kiv fmt`, which also checks the blocks, on
# the file and on standard input), 10,000 nested blocks (300 MB of
# indentation out of 100 KB), 65,535 rules, 7,000 nested groups, a 10 MB
# literal (refused with status 12: a pattern holds at most 65,536 bytes) and
# a rule whose 10 MB comment has another rule after it. Each input is made
# here, and each run rewrites a copy; the files are thrown away.
# A case still running after TIMEOUT seconds (default 300) is stopped and
# shows status 124.
# usage: [TIMEOUT=s] bench/limits_bench.sh [BUILD_DIR] [MB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
mb=${2:-100}
kivfmt=$build/formatter/kivfmt kivlex=$build/lexgen/kivlex kiv=$build/kiv/kiv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_inputs() {
  python3 - "$work" "$mb" <<'PY'
import sys
work, mb = sys.argv[1], int(sys.argv[2])
n = mb * 1000 * 1000
with open(f"{work}/unterminated.kiv", "w") as f:
    f.write('let x = "' + "a" * (n - 9))
with open(f"{work}/tokens.kiv", "w") as f:
    unit = "total = price * 12 + tax "
    f.write(unit * (n // len(unit)))
with open(f"{work}/crlf.kiv", "w", newline="") as f:
    f.write(unit * (n // len(unit) - 1) + "\r\nendif\r\n")
with open(f"{work}/nested.kiv", "w") as f:
    f.write("if x then\n" * 10000 + "endif\n" * 10000)
with open(f"{work}/rules65535.rules", "w") as f:
    f.write("".join(f'c{i} {i} "k{i}"\n' for i in range(1, 65536)))
with open(f"{work}/groups.rules", "w") as f:
    f.write("word 1 " + "(" * 7000 + '"a"' + ")" * 7000 + "\n")
with open(f"{work}/literal.rules", "w") as f:
    f.write('word 1 "' + "q" * (10 << 20) + '"\n')
with open(f"{work}/comment.rules", "w") as f:
    f.write('word 1 [a-z]+ # ' + "q" * (10 << 20) + '\nnum 2 [0-9]+\n')
PY
}

measure() {  # label, file, command...: the command runs on a fresh copy of the file, its last argument
  local label=$1 file=$2 status=0
  shift 2
  cp "$file" "$work/run.${file##*.}"
  /usr/bin/time -f "%e %M" -o "$work/time" timeout "${TIMEOUT:-300}" "$@" "$work/run.${file##*.}" \
    > /dev/null 2>&1 || status=$?
  read -r secs kb < <(tail -n 1 "$work/time")
  printf '%-24s %10.2f %12.1f %10.1f %8d\n' "$label" "$secs" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$kb" -v b="$(stat -c %s "$file")" 'BEGIN { print k * 1024 / b }')" "$status"
}

make_inputs
printf '%-24s %10s %12s %10s %8s\n' case seconds peak_MB peak/size status
measure "unterminated ${mb}MB" "$work/unterminated.kiv" "$kivfmt"
measure "short tokens ${mb}MB" "$work/tokens.kiv" "$kivfmt"
measure "CR LF tokens ${mb}MB" "$work/crlf.kiv" "$kivfmt"
measure "kiv fmt unterm. ${mb}MB" "$work/unterminated.kiv" "$kiv" fmt
measure "kiv fmt tokens ${mb}MB" "$work/tokens.kiv" "$kiv" fmt
measure "kiv fmt CR LF ${mb}MB" "$work/crlf.kiv" "$kiv" fmt
measure "kiv fmt - unterm. ${mb}MB" "$work/unterminated.kiv" sh -c 'exec "$0" fmt - < "$1"' "$kiv"
measure "kiv fmt - tokens ${mb}MB" "$work/tokens.kiv" sh -c 'exec "$0" fmt - < "$1"' "$kiv"
measure "10k nested blocks" "$work/nested.kiv" "$kivfmt"
measure "65,535 rules" "$work/rules65535.rules" "$kivlex"
measure "7,000 nested groups" "$work/groups.rules" "$kivlex"
measure "10 MB literal" "$work/literal.rules" "$kivlex"
measure "10 MB comment" "$work/comment.rules" "$kivlex"
