#include "token_classes.h"

_Thread_local struct classes_lex r;

/* Written once for kivfmt and for the complete C file that kiv lex prints. */
#include "rg_function.inc"

void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp) {
#include "token_classes.init.inc"
}
