#include "token_classes.h"

_Thread_local struct classes_lex r;

int32_t rg(struct env *e, const dyn *regles, const char *name, dyn *tmp) {
  int32_t p = dynLocateSz(e, regles, name, ',', 1, '\n');
  int32_t v;
  if (p <= 0) return p;
  dynField(e, regles, tmp, 1, p + 1, '\n', ',', 1);
  v = dynToNum(e, tmp, 0, 5);
  return tmp->status != 0 ? 0 : v;
}

void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp) {
#include "token_classes.init.inc"
}
