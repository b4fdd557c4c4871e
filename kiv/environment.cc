/*
 * Hands out the global environment, passing it through init_env each time.
 */
#include "environment.h"

#include "engine.h"

struct env *thread_environment() {
  init_env(&env);
  return &env;
}
