/* The token-class record of kivfmt: one code per class of the rule set
 * "kivlex", filled at run time from the loaded rules record. */
#ifndef KIVFMT_TOKEN_CLASSES_H
#define KIVFMT_TOKEN_CLASSES_H

#include "kiv.h"

#ifdef __cplusplus
extern "C" {
#else
/* Members named after the classes, as kivlex generates them; C++ cannot
 * see them, since classes such as catch, new and this are C++ keywords. */
struct classes_lex {
#include "token_classes.decl.gen.inc"
};

/* One per thread, like the environment: each engine fills its own. */
extern _Thread_local struct classes_lex r;
#endif

/* The code of class `name` in field 1 of `regles` (name,code,... separated
 * by commas, fields by line feeds): the lookup's own result when the name
 * is absent (0 or less), 0 when the value after it is no number. `tmp` is
 * scratch. */
int32_t rg(struct env *e, const dyn *regles, const char *name, dyn *tmp);

/* Fills every member of r, in member order, with the low 16 bits of its
 * class's rg lookup. `tmp` is left holding the last code text found. */
void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp);

/* r as init_codes_lex fills it from `regles`, for the cost of a copy when
 * the class list (field 1) is the one of the thread's last lookups: every
 * file formatted loads the same rule set. `tmp` is scratch. */
void codes_lex_for(struct env *e, const dyn *regles, dyn *tmp);

#ifdef __cplusplus
}
#endif

#endif
