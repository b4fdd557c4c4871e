#!/usr/bin/env bash
# pre-commit entry: kivfmt takes one file a run, pre-commit hands several.
# usage: pre-commit-kivfmt.sh [-kiva] FILE...
set -u
option=-kiv
if [ "${1:-}" = -kiva ]; then
  option=-kiva
  shift
fi
status=0
for file in "$@"; do
  kivfmt "$option" "$file" > /dev/null || { echo "kivfmt failed on $file" >&2; status=1; }
done
exit $status
