/* Compiled as C: the header must serve a C host as it stands. */
#include <string.h>

#include "kiv.h"

/* Builds "a\xfe" "b" through the C API and reports whether it reads back. */
int kiv_c_host_roundtrip(void) {
  struct env e;
  dyn d;
  int ok;
  memset(&e, 0, sizeof e);
  init_env(&e);
  dynInit(&e, &d, 0);
  dynStoreSz(&e, &d, 2, 0, "b", -1, KIV_FIELD_MARK, KIV_VALUE_MARK);
  dynStoreSz(&e, &d, 1, 0, "a", 1, KIV_FIELD_MARK, KIV_VALUE_MARK);
  ok = d.len == 3 &&
       memcmp(d.data,
              "a\xfe"
              "b",
              4) == 0 &&
       sizeof(dyn) == 40;
  dynFree(&e, &d);
  return ok;
}
