#include "formatter/token_classes.h"

_Thread_local struct classes_lex r;

/* Written once, by hand, for kivfmt and for the complete C file that kiv
 * lex prints (which takes its text at configure time): compiled only here. */
#include "rg_function.c"

void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp) {
#include "token_classes.init.gen.inc"
}
