// A kernel set's encoders from string to string, for the tests and the
// fuzzer that compare kernel sets on the same input.
#ifndef KIVCONV_KERNEL_STRINGS_H
#define KIVCONV_KERNEL_STRINGS_H

#include <cstdint>
#include <string>

#include "kivconv/kernel_sets.h"

namespace kivconv {

inline std::string hex_encoded(const Kernels &k, const std::string &in) {
  std::string out(2 * in.size(), '\0');
  k.hex_encode(reinterpret_cast<const uint8_t *>(in.data()), in.size(), out.data());
  return out;
}

inline std::string base64_encoded(const Kernels &k, const std::string &in) {
  std::string out((in.size() + 2) / 3 * 4, '\0');
  k.base64_encode(reinterpret_cast<const uint8_t *>(in.data()), in.size(), out.data());
  return out;
}

}  // namespace kivconv

#endif
