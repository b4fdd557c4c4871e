// The environment: what init_env makes ready, and the test every part of
// the library that keeps state in an environment makes first. It sits
// below records, files and lexing, and knows none of them.
#ifndef KIV_ENVIRONMENT_H
#define KIV_ENVIRONMENT_H

#include "kiv.h"

namespace kiv {

// True for an environment that init_env made ready.
bool env_ready(const struct env *e);

}  // namespace kiv

#endif
