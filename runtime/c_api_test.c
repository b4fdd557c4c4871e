/* Compiled as C: the header must serve a C host as it stands. */
#include <string.h>

#include "kiv.h"

/* Builds "a\xfe" "b" through the C API and reports whether it reads back. */
int kiv_c_host_roundtrip(void) {
  struct env e;
  dyn d;
  int ok;
  memset(&e, 0, sizeof e);
  init_env(&e);
  dynInit(&e, &d, 0);
  dynStoreSz(&e, &d, 2, 0, "b", -1, KIV_FIELD_MARK, KIV_VALUE_MARK);
  dynStoreSz(&e, &d, 1, 0, "a", 1, KIV_FIELD_MARK, KIV_VALUE_MARK);
  ok = d.len == 3 &&
       memcmp(d.data,
              "a\xfe"
              "b",
              4) == 0 &&
       sizeof(dyn) == 40;
  dynFree(&e, &d);
  return ok;
}

/* Reads a line's ends through bornes_lex, as a C host does, and checks them
 * against fields 2 and 3 of the record that lex writes for the same line. */
int kiv_c_host_line_ends(void) {
  struct env e;
  struct lex_ends ends;
  dyn rules, line, tokens, scratch;
  int ok;
  memset(&e, 0, sizeof e);
  init_env(&e);
  dynInit(&e, &rules, 0);
  dynInit(&e, &line, 0);
  dynInit(&e, &tokens, 0);
  dynInit(&e, &scratch, 0);
  dynLet(&e, &line, "  if x // c", 11);
  ok = lire_regles_lex(&e, &rules, "kivlex") == 0 && bornes_lex(&e, &rules, &line, &ends) == 0 &&
       lex(&e, &rules, &line, &tokens) == 0;
  ok = ok && ends.count == dynDcount(&e, &tokens, KIV_VALUE_MARK, 2, KIV_FIELD_MARK) &&
       ends.count == 6 &&
       ends.first_code == dynExtractSubFieldAsNumber(&e, &tokens, 2, 1, &scratch) &&
       ends.second_code == dynExtractSubFieldAsNumber(&e, &tokens, 2, 2, &scratch) &&
       ends.last_code == dynExtractSubFieldAsNumber(&e, &tokens, 2, 6, &scratch) &&
       ends.first_column == 1 && ends.second_column == 3 && ends.last_column == 8;
  /* A record without a rule set: -1, and the ends read as zeros. */
  ok = ok && bornes_lex(&e, &scratch, &line, &ends) == -1 && ends.count == 0 &&
       ends.last_column == 0 && bornes_lex(&e, &rules, &line, NULL) == -1;
  dynFree(&e, &scratch);
  dynFree(&e, &tokens);
  dynFree(&e, &line);
  dynFree(&e, &rules);
  return ok;
}
