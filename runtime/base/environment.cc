// The environment: made ready once, never released. Each part of the
// library that keeps state in it (the registered rule sets, the files
// read, a batch of writes) makes that state on first use.
#include "environment.h"

namespace kiv {
namespace {

// Marks an environment that init_env made ready, so that a second call
// keeps what the first one set up.
constexpr int64_t kReady = 0x4b49562d454e5631;  // "KIV-ENV1"

}  // namespace

bool env_ready(const struct env *e) { return e != nullptr && e->ready == kReady; }

}  // namespace kiv

extern "C" int32_t init_env(struct env *e) {
  if (kiv::env_ready(e)) return 0;
  e->rulesets = nullptr;
  e->ready = kiv::kReady;
  e->files_read = nullptr;
  e->batch = 0;
  return 0;
}
