/* kivconv - hex and Base64 conversions of libkiv dynamic strings, loaded at
 * run time by host programs (dlopen, then dlsym by these names).
 *
 * Every export takes the host's environment, an input record (read only;
 * its bytes 0 to len-1 are converted, NUL and marks included) and an output
 * record, and returns 0 on success or -1 on failure, with no other report.
 * Input and output may be the same record.
 *   empty input:        0, output length 0 (dynCtrl not called)
 *   bad input length:   -1, output untouched (odd for hex2str, not a
 *                       multiple of 4 for base642str; 2^31 bytes or more,
 *                       2^30 or more for str2hex)
 *   bad digit:          -1 after room was made; the output's length is not
 *                       set and its bytes before the failing pair or group
 *                       hold the converted ones
 */
#ifndef KIVCONV_H
#define KIVCONV_H

#include "kiv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The shape of every export, for hosts that look them up with dlsym. */
typedef int32_t (*kivconv_fn)(struct env *e, const dyn *in, dyn *out);

/* Bytes to lower-case hex, two digits per byte, high nibble first. */
int32_t str2hex(struct env *e, const dyn *in, dyn *out);
/* Hex (either case, no prefix, separator or blank) to bytes. */
int32_t hex2str(struct env *e, const dyn *in, dyn *out);
/* Bytes to Base64 (standard alphabet, '=' padding, no line breaks). */
int32_t str2base64(struct env *e, const dyn *in, dyn *out);
/* Padded Base64 to bytes; nothing outside the alphabet is skipped and '='
 * may stand only at the end; pad bits are not checked. */
int32_t base642str(struct env *e, const dyn *in, dyn *out);

#ifdef __cplusplus
}
#endif

#endif
