#!/usr/bin/env bash
# Regenerates, with a built kivlex, the code made from the rule sources
# runtime/rules/<name>.rules; what it makes, and nothing else, ends in
# .gen.inc:
#   runtime/lexing/rulesets.gen.inc       every rule set's compiled text, built into libkiv
#   formatter/include/formatter/token_classes.decl.gen.inc  kivfmt's token-class members (from kivlex.rules)
#   formatter/token_classes.init.gen.inc  ... and the calls of rg that fill them
# usage: tools/regen.sh KIVLEX [OUTDIR]   (OUTDIR: the source tree by default)
set -euo pipefail
kivlex=$1
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root}
mkdir -p "$out/runtime/lexing" "$out/formatter/include/formatter"

# Runs kivlex on a rule file; fails when kivlex does.
compile() {
  local text status=0
  text=$("$kivlex" "$1") || status=$?
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$text" >&2
    echo "regen: kivlex failed on $1 (status $status)" >&2
    exit 1
  fi
  printf '%s\n' "$text"
}

# The header text: the line after "Code H genere : ".
header_of() { awk 'taken { print; exit } /^Code H genere : $/ { taken = 1 }'; }
# The lines of the C code that start with one of the given prefixes.
c_lines() {
  awk -v prefixes="$*" '
    BEGIN { n = split(prefixes, p, " ") }
    /^Code H genere : $/ { exit }
    inc { for (i = 1; i <= n; i++) if (index($0, p[i]) == 1) { print; break } }
    /^Code C genere : $/ { inc = 1 }'
}

sets="$out/runtime/lexing/rulesets.gen.inc"
echo "/* Made by tools/regen.sh from runtime/rules with kivlex. Do not edit. */" > "$sets.tmp"
for rules in "$root"/runtime/rules/*.rules; do
  name=$(basename "$rules" .rules)
  printf '{"%s", "%s"},\n' "$name" "$(compile "$rules" | header_of)" >> "$sets.tmp"
done
mv "$sets.tmp" "$sets"

kiv=$(compile "$root/runtime/rules/kivlex.rules")
note="/* Made by tools/regen.sh from runtime/rules/kivlex.rules with kivlex. Do not edit. */"
{ echo "$note"; printf '%s\n' "$kiv" | c_lines "ent16"; } > "$out/formatter/include/formatter/token_classes.decl.gen.inc"
{ echo "$note"; printf '%s\n' "$kiv" | c_lines "r." "/*"; } > "$out/formatter/token_classes.init.gen.inc"
