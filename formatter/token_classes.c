#include "formatter/token_classes.h"

#include <string.h>

_Thread_local struct classes_lex r;

/* Written once, by hand, for kivfmt and for the complete C file that kiv
 * lex prints (which takes its text at configure time): compiled only here. */
#include "rg_function.c"

void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp) {
#include "token_classes.init.gen.inc"
}

/* Far above the class list of "kivlex" (under 1 KiB); a longer list is
 * looked up every time. */
#define CLASS_LIST_KEPT 4096

/* What the thread's last lookups ran on, and found: the class list is all
 * that the codes come from. */
static _Thread_local struct {
  int ready;
  size_t len;
  char list[CLASS_LIST_KEPT];
  struct classes_lex codes;
} looked_up;

void codes_lex_for(struct env *e, const dyn *regles, dyn *tmp) {
  const char *end = memchr(regles->data, '\n', (size_t)regles->len);
  const size_t len = end != NULL ? (size_t)(end - regles->data) : (size_t)regles->len;
  if (looked_up.ready && looked_up.len == len && memcmp(looked_up.list, regles->data, len) == 0) {
    r = looked_up.codes;
    return;
  }
  init_codes_lex(e, regles, tmp);
  looked_up.ready = len <= CLASS_LIST_KEPT;
  if (!looked_up.ready) return;
  looked_up.len = len;
  memcpy(looked_up.list, regles->data, len);
  looked_up.codes = r;
}
