// How a SIMD kernel walks a whole conversion with its block functions:
// full blocks where they fit, the scalar kernel for the rest and for any
// block that holds a bad digit, so that every kernel gives the scalar
// kernel's bytes and verdicts. The order of the blocks keeps same-record
// calls safe: encoders run from the end toward the start (their output
// lies at or beyond the input it comes from), decoders from the start
// (their output lies at or before it).
//
// A block policy B provides, for each conversion, the sizes below and a
// block function; decode blocks return false, storing nothing, when their
// text holds a byte the scalar kernel would refuse.
#ifndef KIVCONV_KERNEL_DRIVERS_H
#define KIVCONV_KERNEL_DRIVERS_H

#include "kernels.h"

namespace kivconv {

template <class B>
void hex_encode_with(const uint8_t *in, size_t n, char *out) {
  size_t j = n;
  for (; j >= B::kHexEncodeIn; j -= B::kHexEncodeIn)
    B::hex_encode(in + j - B::kHexEncodeIn, out + 2 * (j - B::kHexEncodeIn));
  hex_encode(in, j, out);
}

template <class B>
size_t hex_decode_with(const char *in, size_t n, uint8_t *out) {
  size_t k = 0;  // bytes done
  while (n / 2 - k >= B::kHexDecodeOut && B::hex_decode(in + 2 * k, out + k)) k += B::kHexDecodeOut;
  return k + hex_decode(in + 2 * k, n - 2 * k, out + k);
}

template <class B>
void base64_encode_with(const uint8_t *in, size_t n, char *out) {
  // Blocks b cover input [b * In, b * In + In) but load up to b * In + Load.
  size_t blocks = n >= B::kBase64EncodeLoad ? (n - B::kBase64EncodeLoad) / B::kBase64EncodeIn + 1 : 0;
  size_t done = blocks * B::kBase64EncodeIn;
  base64_encode(in + done, n - done, out + done / 3 * 4);
  while (blocks-- > 0) B::base64_encode(in + blocks * B::kBase64EncodeIn, out + blocks * B::kBase64EncodeOut);
}

template <class B>
bool base64_decode_with(const char *in, size_t n, uint8_t *out, size_t *len) {
  // A block stores a full vector: it runs only while enough text follows
  // for that store to stay inside the output, and never on the last group.
  size_t j = 0;  // characters done
  while (n - j >= B::kBase64DecodeMinLeft && B::base64_decode(in + j, out + j / 4 * 3))
    j += B::kBase64DecodeIn;
  size_t tail = 0;
  bool ok = base64_decode(in + j, n - j, out + j / 4 * 3, &tail);
  *len = j / 4 * 3 + tail;
  return ok;
}

}  // namespace kivconv

#endif
