#!/usr/bin/env bash
# Fails when a checked-in generated file differs from what tools/regen.sh
# makes now with the given kivlex.
# usage: tools/check-generated.sh KIVLEX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$root/tools/regen.sh" "$1" "$out"
status=0
for f in runtime/lexing/rulesets.gen.inc formatter/include/formatter/token_classes.decl.gen.inc formatter/token_classes.init.gen.inc; do
  if ! diff -u "$root/$f" "$out/$f"; then
    echo "stale: $f (run tools/regen.sh with a built kivlex)" >&2
    status=1
  fi
done
exit $status
