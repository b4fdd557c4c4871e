// The four exports: each checks its input, makes room once, converts with
// its kernel straight into the output's bytes and sets the final length.
#include "kivconv.h"

#include "kernel_sets.h"

#define KIVCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Lengths are walked in 32-bit signed counts: inputs and outputs stay
// below 2^31 bytes.
constexpr int64_t kLimit = int64_t{1} << 31;

const uint8_t *bytes_of(const dyn *d) { return reinterpret_cast<const uint8_t *>(d->data); }
uint8_t *bytes_of(dyn *d) { return reinterpret_cast<uint8_t *>(d->data); }

}  // namespace

KIVCONV_EXPORT int32_t str2hex(struct env *e, const dyn *in, dyn *out) {
  int64_t n = in->len;
  if (n == 0) return dynSetLen(e, out, 0), 0;
  if (n < 0 || n >= kLimit / 2) return -1;
  if (dynCtrl(e, out, static_cast<int32_t>(2 * n), 0) != 0) return -1;
  kivconv::active_kernels().hex_encode(bytes_of(in), static_cast<size_t>(n), out->data);
  dynSetLen(e, out, static_cast<int32_t>(2 * n));
  return 0;
}

KIVCONV_EXPORT int32_t hex2str(struct env *e, const dyn *in, dyn *out) {
  int64_t n = in->len;
  if (n == 0) return dynSetLen(e, out, 0), 0;
  if (n < 0 || n >= kLimit || n % 2 != 0) return -1;
  if (dynCtrl(e, out, static_cast<int32_t>(n / 2), 0) != 0) return -1;
  if (kivconv::active_kernels().hex_decode(in->data, static_cast<size_t>(n), bytes_of(out)) !=
      static_cast<size_t>(n / 2))
    return -1;
  dynSetLen(e, out, static_cast<int32_t>(n / 2));
  return 0;
}

KIVCONV_EXPORT int32_t str2base64(struct env *e, const dyn *in, dyn *out) {
  int64_t n = in->len;
  if (n == 0) return dynSetLen(e, out, 0), 0;
  int64_t size = 4 * ((n + 2) / 3);
  if (n < 0 || n >= kLimit || size >= kLimit) return -1;
  if (dynCtrl(e, out, static_cast<int32_t>(size), 0) != 0) return -1;
  kivconv::active_kernels().base64_encode(bytes_of(in), static_cast<size_t>(n), out->data);
  dynSetLen(e, out, static_cast<int32_t>(size));
  return 0;
}

KIVCONV_EXPORT int32_t base642str(struct env *e, const dyn *in, dyn *out) {
  int64_t n = in->len;
  if (n == 0) return dynSetLen(e, out, 0), 0;
  if (n < 0 || n >= kLimit || n % 4 != 0) return -1;
  if (dynCtrl(e, out, static_cast<int32_t>(n / 4 * 3), 0) != 0) return -1;
  size_t len = 0;
  if (!kivconv::active_kernels().base64_decode(in->data, static_cast<size_t>(n), bytes_of(out),
                                               &len))
    return -1;
  dynSetLen(e, out, static_cast<int32_t>(len));
  return 0;
}
