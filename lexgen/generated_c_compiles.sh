#!/usr/bin/env bash
# Compiles the C code that kivlex prints for a rule file, as C, with every C
# compiler at hand: the declarations inside a struct, the initialisers inside
# a function taking e, regles and tmp.
# usage: generated_c_compiles.sh KIVLEX RULES RUNTIME_INCLUDE_DIR
set -euo pipefail
kivlex=$1 rules=$2 include=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$kivlex" "$rules" > "$work/out.txt"
awk '/^Code H genere : $/ { exit } inc && index($0, "ent16") == 1 { print } /^Code C genere : $/ { inc = 1 }' "$work/out.txt" > "$work/decl.gen.inc"
awk '/^Code H genere : $/ { exit } inc && (index($0, "r.") == 1 || index($0, "/*") == 1) { print } /^Code C genere : $/ { inc = 1 }' "$work/out.txt" > "$work/init.gen.inc"
test -s "$work/decl.gen.inc" && test -s "$work/init.gen.inc"
cat > "$work/unit.c" <<'C'
#include "kiv.h"
struct classes { 
#include "decl.gen.inc"
} r;
int32_t rg(struct env *e, const dyn *regles, const char *name, dyn *tmp);
void fill(struct env *e, const dyn *regles, dyn *tmp);
void fill(struct env *e, const dyn *regles, dyn *tmp) {
#include "init.gen.inc"
}
C
compiled=0
for cc in gcc clang; do
  command -v "$cc" > /dev/null || continue
  "$cc" -std=c11 -Wall -Wextra -Werror -I"$include" -I"$work" -c "$work/unit.c" -o "$work/unit-$cc.o"
  echo "$cc: compiled"
  compiled=$((compiled + 1))
done
test "$compiled" -gt 0
