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

/* What kiv_c_host_line_tokens keeps of each token it is handed. */
struct c_host_tokens {
  int count, stop_after;
  int64_t columns[8], lengths[8];
  int32_t codes[8];
};

static int32_t c_host_take_token(void *context, int64_t column, int64_t length, int32_t code) {
  struct c_host_tokens *t = (struct c_host_tokens *)context;
  if (t->count < 8) {
    t->columns[t->count] = column;
    t->lengths[t->count] = length;
    t->codes[t->count] = code;
  }
  return ++t->count == t->stop_after;
}

/* Walks a line's tokens through jetons_lex with a C function, whole and
 * then stopped after the second, and checks them against the record that
 * lex writes for the same line. */
int kiv_c_host_line_tokens(void) {
  struct env e;
  struct c_host_tokens all, two;
  dyn rules, line, tokens, scratch;
  int ok, i;
  memset(&e, 0, sizeof e);
  memset(&all, 0, sizeof all);
  memset(&two, 0, sizeof two);
  two.stop_after = 2;
  init_env(&e);
  dynInit(&e, &rules, 0);
  dynInit(&e, &line, 0);
  dynInit(&e, &tokens, 0);
  dynInit(&e, &scratch, 0);
  dynLet(&e, &line, "  if x // c", 11);
  ok = lire_regles_lex(&e, &rules, "kivlex") == 0 &&
       jetons_lex(&e, &rules, &line, c_host_take_token, &all) == 0 &&
       jetons_lex(&e, &rules, &line, c_host_take_token, &two) == 1 &&
       lex(&e, &rules, &line, &tokens) == 0;
  ok = ok && all.count == 6 && two.count == 2 &&
       all.count == dynDcount(&e, &tokens, KIV_VALUE_MARK, 2, KIV_FIELD_MARK);
  for (i = 0; ok && i < all.count; ++i)
    ok = all.codes[i] == dynExtractSubFieldAsNumber(&e, &tokens, 2, i + 1, &scratch) &&
         all.columns[i] == dynExtractSubFieldAsNumber(&e, &tokens, 3, i + 1, &scratch) &&
         all.columns[i] + all.lengths[i] == (i + 1 < all.count ? all.columns[i + 1] : 12);
  ok = ok && two.columns[1] == all.columns[1] && two.lengths[1] == all.lengths[1] &&
       jetons_lex(&e, &scratch, &line, c_host_take_token, &all) == -1;
  dynFree(&e, &scratch);
  dynFree(&e, &tokens);
  dynFree(&e, &line);
  dynFree(&e, &rules);
  return ok;
}
