#!/usr/bin/env bash
# Prints about MB megabytes of generated Kiv source: balanced blocks (subs
# holding if/else, foreach and loop blocks) with messy indentation, trailing
# comments and whole-line comments. The same bytes every time.
# usage: bench/kiv_source.sh MB
set -euo pipefail
awk -v bytes="$(( $1 * 1000000 ))" '
  function out(text) { line = sprintf("%*s%s", int(rand() * 9), "", text); print line; size += length(line) + 1 }
  BEGIN {
    srand(1)
    nb = split("let total = total + a * 3 - $rate|echo \"low: \" \\& a.name   // warn|x = f(y, '"'"'s'"'"')|call save(item)   // keep|// whole-line comment|y = 12.5 <> z", body, "|")
    while (size < bytes) {
      out("sub compute" int(rand() * 100) "(a, b)")
      for (k = 0; k < 4; k++) {
        out("if a.qty >= limit then"); out(body[1 + int(rand() * nb)])
        out("elseif b <> 12.5 then"); out(body[1 + int(rand() * nb)])
        out("else"); out("foreach item in items"); out(body[1 + int(rand() * nb)]); out("endfor")
        out("endif")
        out("loop"); out(body[1 + int(rand() * nb)]); out("break"); out("endloop")
      }
      out("endsub")
    }
  }'
