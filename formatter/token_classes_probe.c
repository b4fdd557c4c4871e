/* Reads members of r for the C++ tests, which cannot name them all. */
#include "formatter/token_classes.h"

ent16 probe_code(int which) {
  switch (which) {
    case 0:
      return r.blank;
    case 1:
      return r.if_;
    case 2:
      return r.catch;
    case 3:
      return r.other;
    default:
      return r.typeof_;
  }
}
