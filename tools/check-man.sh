#!/usr/bin/env bash
# Renders man pages with every groff warning on; any warning fails.
set -euo pipefail
for page in "$@"; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    exit 1
  fi
  echo "$(basename "$page"): renders without warnings"
done
