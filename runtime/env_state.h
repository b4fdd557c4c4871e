// The environment's own members, as the library's parts see them.
#ifndef KIV_ENV_STATE_H
#define KIV_ENV_STATE_H

#include "kiv.h"

namespace kiv {

// True for an environment that init_env made ready.
bool env_ready(const struct env *e);

}  // namespace kiv

#endif
