// The environment of the front-end's own calls of libkiv.
#ifndef KIV_TEXT_THREAD_ENVIRONMENT_H
#define KIV_TEXT_THREAD_ENVIRONMENT_H

#include "kiv.h"

// The calling thread's environment, made ready: the one the formatter's
// engine reaches as its global, thread-local since kiv fmt's workers
// format on threads of their own. The front-end's
// code takes it here once per command or job and passes it to every call
// it makes; kiv lex's compiler, which is kivlex's code, keeps kivlex's own
// program environment.
struct env *thread_environment();

#endif
