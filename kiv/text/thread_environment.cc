/*
 * Runs init_env on the engine's environment at every call, then returns its address.
 */
#include "text/thread_environment.h"

#include "formatter/engine.h"

struct env *thread_environment() {
  init_env(&env);
  return &env;
}
