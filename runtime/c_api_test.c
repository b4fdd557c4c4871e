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

/* A C host's environment and records around the line "  if x // c" and
 * the rule set "kivlex", loaded by c_host_open (which returns whether it
 * loaded) and freed by c_host_close. */
struct c_host_line {
  struct env e;
  dyn rules, line, tokens, scratch;
};

static int c_host_open(struct c_host_line *h) {
  memset(&h->e, 0, sizeof h->e);
  init_env(&h->e);
  dynInit(&h->e, &h->rules, 0);
  dynInit(&h->e, &h->line, 0);
  dynInit(&h->e, &h->tokens, 0);
  dynInit(&h->e, &h->scratch, 0);
  dynLet(&h->e, &h->line, "  if x // c", 11);
  return lire_regles_lex(&h->e, &h->rules, "kivlex") == 0;
}

static void c_host_close(struct c_host_line *h) {
  dynFree(&h->e, &h->scratch);
  dynFree(&h->e, &h->tokens);
  dynFree(&h->e, &h->line);
  dynFree(&h->e, &h->rules);
}

/* Reads a line's ends through bornes_lex, as a C host does, and checks them
 * against fields 2 and 3 of the record that lex writes for the same line. */
int kiv_c_host_line_ends(void) {
  struct c_host_line h;
  struct lex_ends ends;
  int ok = c_host_open(&h) && bornes_lex(&h.e, &h.rules, &h.line, &ends) == 0 &&
           lex(&h.e, &h.rules, &h.line, &h.tokens) == 0;
  ok = ok && ends.count == dynDcount(&h.e, &h.tokens, KIV_VALUE_MARK, 2, KIV_FIELD_MARK) &&
       ends.count == 6 &&
       ends.first_code == dynExtractSubFieldAsNumber(&h.e, &h.tokens, 2, 1, &h.scratch) &&
       ends.second_code == dynExtractSubFieldAsNumber(&h.e, &h.tokens, 2, 2, &h.scratch) &&
       ends.last_code == dynExtractSubFieldAsNumber(&h.e, &h.tokens, 2, 6, &h.scratch) &&
       ends.first_column == 1 && ends.second_column == 3 && ends.last_column == 8;
  /* A record without a rule set: -1, and the ends read as zeros. */
  ok = ok && bornes_lex(&h.e, &h.scratch, &h.line, &ends) == -1 && ends.count == 0 &&
       ends.last_column == 0 && bornes_lex(&h.e, &h.rules, &h.line, NULL) == -1;
  c_host_close(&h);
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
  struct c_host_line h;
  struct c_host_tokens all, two;
  int ok, i;
  memset(&all, 0, sizeof all);
  memset(&two, 0, sizeof two);
  two.stop_after = 2;
  ok = c_host_open(&h) && jetons_lex(&h.e, &h.rules, &h.line, c_host_take_token, &all) == 0 &&
       jetons_lex(&h.e, &h.rules, &h.line, c_host_take_token, &two) == 1 &&
       lex(&h.e, &h.rules, &h.line, &h.tokens) == 0;
  ok = ok && all.count == 6 && two.count == 2 &&
       all.count == dynDcount(&h.e, &h.tokens, KIV_VALUE_MARK, 2, KIV_FIELD_MARK);
  for (i = 0; ok && i < all.count; ++i)
    ok = all.codes[i] == dynExtractSubFieldAsNumber(&h.e, &h.tokens, 2, i + 1, &h.scratch) &&
         all.columns[i] == dynExtractSubFieldAsNumber(&h.e, &h.tokens, 3, i + 1, &h.scratch) &&
         all.columns[i] + all.lengths[i] == (i + 1 < all.count ? all.columns[i + 1] : 12);
  ok = ok && two.columns[1] == all.columns[1] && two.lengths[1] == all.lengths[1] &&
       jetons_lex(&h.e, &h.scratch, &h.line, c_host_take_token, &all) == -1;
  c_host_close(&h);
  return ok;
}
