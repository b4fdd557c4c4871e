// The one place where a kernel set is chosen.
#ifndef KIVCONV_SCALAR_ONLY
#include <cpuid.h>
#endif

#include <cstdlib>
#include <cstring>

#include "kivconv/kernel_sets.h"

namespace kivconv {

const Kernels kScalarKernels = {"scalar", hex_encode, hex_decode, base64_encode, base64_decode};

namespace {

#ifndef KIVCONV_SCALAR_ONLY
// Whether the operating system saves the XMM and YMM registers: AVX
// instructions fault without it, whatever CPUID says of the processor.
bool os_saves_ymm() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6) == 6;
}

bool has_ssse3() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
}

bool has_avx2() {
  unsigned a, b, c, d;
  return os_saves_ymm() && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

// AVX-512 F and BW, with the opmask and all ZMM registers saved by the
// operating system.
bool has_avx512bw() {
  unsigned a, b, c, d;
  if (!os_saves_ymm() || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  if (!(b & bit_AVX512F) || !(b & bit_AVX512BW)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0xe6) == 0xe6;
}

// AVX-512 BW with VBMI, its byte permutes.
bool has_avx512vbmi() {
  unsigned a, b, c, d;
  return has_avx512bw() && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & bit_AVX512VBMI);
}
#endif

const Kernels &choose() {
  std::vector<const Kernels *> usable = supported_kernels();
  const char *wanted = std::getenv("KIVCONV_KERNEL");
  if (wanted != nullptr)
    for (const Kernels *k : usable)
      if (std::strcmp(k->name, wanted) == 0) return *k;
  return *usable.back();
}

}  // namespace

std::vector<const Kernels *> supported_kernels() {
  std::vector<const Kernels *> out = {&kScalarKernels};
#ifndef KIVCONV_SCALAR_ONLY
  if (has_ssse3()) out.push_back(&kSsse3Kernels);
  if (has_avx2()) out.push_back(&kAvx2Kernels);
  if (has_avx2() && has_avx512bw()) out.push_back(&kAvx512BwKernels);
  if (has_avx2() && has_avx512vbmi()) out.push_back(&kAvx512VbmiKernels);
#endif
  return out;
}

const Kernels &active_kernels() {
  static const Kernels &chosen = choose();
  return chosen;
}

}  // namespace kivconv
