// The four exports: each checks its input, makes room once, converts with
// its kernel straight into the output's bytes and sets the final length.
#include "kivconv.h"

#include "kivconv/kernel_sets.h"

#define KIVCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Lengths are walked in 32-bit signed counts: inputs and outputs stay
// below 2^31 bytes.
constexpr int64_t kLimit = int64_t{1} << 31;

const uint8_t *bytes_of(const dyn *d) { return reinterpret_cast<const uint8_t *>(d->data); }
uint8_t *bytes_of(dyn *d) { return reinterpret_cast<uint8_t *>(d->data); }

const kivconv::Kernels &kernels() { return kivconv::active_kernels(); }

// The steps every export takes. An empty input gives an empty output. An
// input with no output (`output_size` gives -1) or too long fails. Else
// the output gets room for its size once, and `convert` (given the input's
// length and that size) writes it and gives its length, or -1 when it
// refuses the input.
template <class OutputSize, class Convert>
int32_t run(struct env *e, const dyn *in, dyn *out, OutputSize output_size, Convert convert) {
  const int64_t n = in->len;
  if (n == 0) return dynSetLen(e, out, 0), 0;
  if (n < 0 || n >= kLimit) return -1;
  const int64_t size = output_size(n);
  if (size < 0 || size >= kLimit) return -1;
  if (dynCtrl(e, out, static_cast<int32_t>(size), 0) != 0) return -1;
  const int64_t len = convert(static_cast<size_t>(n), size);
  if (len < 0) return -1;
  dynSetLen(e, out, static_cast<int32_t>(len));
  return 0;
}

}  // namespace

KIVCONV_EXPORT int32_t str2hex(struct env *e, const dyn *in, dyn *out) {
  return run(
      e, in, out, [](int64_t n) { return 2 * n; },
      [&](size_t n, int64_t size) {
        kernels().hex_encode(bytes_of(in), n, out->data);
        return size;
      });
}

KIVCONV_EXPORT int32_t hex2str(struct env *e, const dyn *in, dyn *out) {
  return run(
      e, in, out, [](int64_t n) { return n % 2 == 0 ? n / 2 : -1; },
      [&](size_t n, int64_t size) {
        const size_t len = kernels().hex_decode(in->data, n, bytes_of(out));
        return len == static_cast<size_t>(size) ? size : -1;
      });
}

KIVCONV_EXPORT int32_t str2base64(struct env *e, const dyn *in, dyn *out) {
  return run(
      e, in, out, [](int64_t n) { return 4 * ((n + 2) / 3); },
      [&](size_t n, int64_t size) {
        kernels().base64_encode(bytes_of(in), n, out->data);
        return size;
      });
}

KIVCONV_EXPORT int32_t base642str(struct env *e, const dyn *in, dyn *out) {
  return run(
      e, in, out, [](int64_t n) { return n % 4 == 0 ? n / 4 * 3 : -1; },
      [&](size_t n, int64_t) {
        size_t len = 0;
        return kernels().base64_decode(in->data, n, bytes_of(out), &len) ? static_cast<int64_t>(len)
                                                                         : -1;
      });
}
