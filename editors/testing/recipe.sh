#!/usr/bin/env bash
# Prints the snippet of docs/editors.md marked `<!-- recipe: NAME -->` (the
# fenced block right after the mark), as the page shows it; status 1 when no
# block bears the mark. Usage: recipe.sh NAME
set -euo pipefail
page=$(cd "$(dirname "$0")/../.." && pwd)/docs/editors.md
awk -v mark="<!-- recipe: $1 -->" '
  $0 == mark { armed = 1; next }
  armed && !inside && /^```/ { inside = 1; next }
  inside && /^```/ { found = 1; exit }
  inside { print }
  END { exit found ? 0 : 1 }' "$page" || { echo "recipe.sh: no snippet marked $1 in $page" >&2; exit 1; }
