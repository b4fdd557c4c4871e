#!/usr/bin/env bash
# kivfmt and kivlex on pathological inputs: seconds, peak memory (also as a
# multiple of the input's size) and exit status for one line of MB megabytes (an unterminated string, short
# tokens), 10,000 nested blocks (300 MB of indentation out of 100 KB),
# 65,535 rules, 7,000 nested groups and a 10 MB literal. Each input is made
# here; the files are thrown away.
# A case still running after TIMEOUT seconds (default 300) is stopped and
# shows status 124.
# usage: [TIMEOUT=s] bench/limits_bench.sh [BUILD_DIR] [MB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
mb=${2:-100}
kivfmt=$build/formatter/kivfmt kivlex=$build/lexgen/kivlex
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
with open(f"{work}/nested.kiv", "w") as f:
    f.write("if x then\n" * 10000 + "endif\n" * 10000)
with open(f"{work}/rules65535.rules", "w") as f:
    f.write("".join(f'c{i} {i} "k{i}"\n' for i in range(1, 65536)))
with open(f"{work}/groups.rules", "w") as f:
    f.write("word 1 " + "(" * 7000 + '"a"' + ")" * 7000 + "\n")
with open(f"{work}/literal.rules", "w") as f:
    f.write('word 1 "' + "q" * (10 << 20) + '"\n')
PY
}

measure() {  # label, program, file
  local status=0
  /usr/bin/time -f "%e %M" -o "$work/time" timeout "${TIMEOUT:-300}" "$2" "$3" > /dev/null || status=$?
  read -r secs kb < <(tail -n 1 "$work/time")
  printf '%-24s %10.2f %12.1f %10.1f %8d\n' "$1" "$secs" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$kb" -v b="$(stat -c %s "$3")" 'BEGIN { print k * 1024 / b }')" "$status"
}

make_inputs
printf '%-24s %10s %12s %10s %8s\n' case seconds peak_MB peak/size status
measure "unterminated ${mb}MB" "$kivfmt" "$work/unterminated.kiv"
measure "short tokens ${mb}MB" "$kivfmt" "$work/tokens.kiv"
measure "10k nested blocks" "$kivfmt" "$work/nested.kiv"
measure "65,535 rules" "$kivlex" "$work/rules65535.rules"
measure "7,000 nested groups" "$kivlex" "$work/groups.rules"
measure "10 MB literal" "$kivlex" "$work/literal.rules"
