// The kernel sets and the choice among them.
#ifndef KIVCONV_KERNEL_SETS_H
#define KIVCONV_KERNEL_SETS_H

#include <vector>

#include "kivconv/kernels.h"

namespace kivconv {

// One implementation of the four conversions, with the contracts of the
// scalar kernels in kernels.h.
struct Kernels {
  const char *name;
  void (*hex_encode)(const uint8_t *in, size_t n, char *out);
  size_t (*hex_decode)(const char *in, size_t n, uint8_t *out);
  void (*base64_encode)(const uint8_t *in, size_t n, char *out);
  bool (*base64_decode)(const char *in, size_t n, uint8_t *out, size_t *len);
};

extern const Kernels kScalarKernels;
#ifndef KIVCONV_SCALAR_ONLY
extern const Kernels kSsse3Kernels;
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx512BwKernels;
extern const Kernels kAvx512VbmiKernels;
#endif

// The kernel sets this processor can run, the scalar one first.
std::vector<const Kernels *> supported_kernels();

// The kernel set the exports use, chosen once per process: the fastest
// supported one, or the one named by KIVCONV_KERNEL ("scalar", "ssse3",
// "avx2", "avx512bw", "avx512vbmi") when that one is supported.
const Kernels &active_kernels();

}  // namespace kivconv

#endif
