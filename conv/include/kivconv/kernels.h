// The conversion kernels: plain loops over byte buffers, without records.
// They define the behaviour of the exports; every faster kernel must give
// exactly their bytes and their verdicts.
#ifndef KIVCONV_KERNELS_H
#define KIVCONV_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace kivconv {

// Invalid markers of the value tables, and Base64's padding marker.
constexpr uint8_t kInvalid = 255;
constexpr uint8_t kPadding = 99;

extern const char kHexDigits[17];      // "0123456789abcdef"
extern const uint8_t kHexValues[256];  // digit value, or kInvalid
// The 64 digits, then '='; a constant, so that SIMD tables are made from it
// at compile time.
inline constexpr char kBase64Alphabet[66] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
extern const uint8_t kBase64Values[256];  // digit value, kPadding, or kInvalid

// Writes the 2n hex digits of in[0..n) to out. Fills from the end toward
// the start, so out may be in itself (both starting at the same address).
void hex_encode(const uint8_t *in, size_t n, char *out);

// Decodes n (even) hex digits into n/2 bytes, in text order. Returns n/2,
// or the index k of the first pair holding an invalid digit, out[0..k)
// then holding the bytes of the pairs before it. out may be in itself.
size_t hex_decode(const char *in, size_t n, uint8_t *out);

// Where the first pair that hex_decode refuses starts in in[0..n) (n
// even), in bytes; n when it refuses none. For a caller that reports where
// bad input lies: the decoders' verdicts, without their output.
size_t first_bad_hex_pair(const char *in, size_t n);

// Writes the 4*ceil(n/3) Base64 characters of in[0..n) to out, padded with
// '='. Fills from the end toward the start, so out may be in itself.
void base64_encode(const uint8_t *in, size_t n, char *out);

// Decodes n (a multiple of 4) Base64 characters. On success returns true
// and sets *len to the bytes produced; on failure returns false and sets
// *len to 3k for the failing group k, out[0..3k) holding the groups before
// it. out may be in itself.
bool base64_decode(const char *in, size_t n, uint8_t *out, size_t *len);

// Where the first group that base64_decode refuses starts in in[0..n) (n a
// multiple of 4), in bytes; n when it refuses none. Padding may close the
// text only when it `ends_input`: a text that a longer input continues
// has none.
size_t first_bad_base64_group(const char *in, size_t n, bool ends_input);

}  // namespace kivconv

#endif
