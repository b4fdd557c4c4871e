// The generators of kivlex: C code for a rule set's token-class codes, and
// the header text that embeds a rule set's compiled form.
#ifndef KIVLEX_GENERATORS_H
#define KIVLEX_GENERATORS_H

#include "kiv.h"

// The program's environment, which the driver, the rule file and the
// generators reach as a global (defined by the driver). It lives in a
// namespace of its own, and each of kivlex's files names it there, so that
// a program that holds both kivlex's code and the formatter's (kiv) has
// one of each and no file of its own means one while naming the other.
namespace kivlex_program {
extern struct env env;
}  // namespace kivlex_program

// Replaces `text` (a parse result) with the C code of its token-class list:
// the list ten pairs to a line, the ent16 declarations and the rg
// initialisers. `list` receives the list; `name` and `code` are scratch.
// Returns 0.
int genere_code_c(dyn *text, dyn *list, dyn *name, dyn *code);

// Turns `text` into one line: carriage returns removed, each line feed
// written as backslash and n. The other records are not touched. Returns 0.
int genere_code_h(dyn *text, dyn *list, dyn *name, dyn *code);

#endif
