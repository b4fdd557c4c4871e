#!/usr/bin/env bash
# The C file of `kiv lex --c` compiles and links on its own against libkiv,
# with every C compiler at hand; a program that registers the rules from the
# literal of `kiv lex --h` then finds each class's code.
# usage: lex_outputs_link.sh KIV RULES RUNTIME_INCLUDE_DIR LIBKIV
set -euo pipefail
kiv=$1 rules=$2 include=$3 libkiv=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$kiv" lex --c -o "$work/codes.c" "$rules"
"$kiv" lex --h -o "$work/rules.h" "$rules"
cat > "$work/main.c" <<'C'
#include <stdio.h>
#include <kiv.h>
struct classes_lex { ent16 blank, comment, let, print, number, name, text, assign, operator, open; ent16 close; };
extern struct classes_lex r;
void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp);
int main(void) {
  static struct env e;
  dyn rules, tmp;
  init_env(&e);
  dynInit(&e, &rules, 0);
  dynInit(&e, &tmp, 0);
  if (ajouter_regles_lex(&e, "calc",
#include "rules.h"
      ) != 0 || lire_regles_lex(&e, &rules, "calc") != 0)
    return 2;
  init_codes_lex(&e, &rules, &tmp);
  printf("%d %d %d\n", r.blank, r.number, r.close);
  dynFree(&e, &tmp);
  dynFree(&e, &rules);
  return 0;
}
C
linked=0
for cc in gcc clang; do
  command -v "$cc" > /dev/null || continue
  "$cc" -std=c11 -Wall -Wextra -Werror -I"$include" "$work/codes.c" "$work/main.c" "$libkiv" \
    -Wl,-rpath,"$(dirname "$libkiv")" -o "$work/prog-$cc"
  test "$("$work/prog-$cc")" = "1 5 11"
  echo "$cc: linked and ran"
  linked=$((linked + 1))
done
test "$linked" -gt 0
