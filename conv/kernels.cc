/*
 * Turns bytes into hex or Base64 text and back, one pair or group at a time, with table lookups in
 * place of character tests. Both decoders stop at the first group they refuse, so what they stored
 * before it stays valid. The two locating functions apply the same tables and tests without an
 * output buffer, which keeps their answers in step with the decoders. The functions share only
 * constant tables and can be called in any order.
 */
#include "kivconv/kernels.h"

namespace kivconv {

const char kHexDigits[17] = "0123456789abcdef";

#define X kInvalid
// Rows of 32 byte values, kept as written.
// clang-format off
const uint8_t kHexValues[256] = {
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, X, X, X, X, X, X,
    X, 10, 11, 12, 13, 14, 15, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, 10, 11, 12, 13, 14, 15, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
};
// clang-format on

#define P kPadding
// Rows of 32 byte values, kept as written.
// clang-format off
const uint8_t kBase64Values[256] = {
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, 62, X, X, X, 63, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, X, X, X, P, X, X,
    X, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, X, X, X, X, X,
    X, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
};
// clang-format on
#undef P
#undef X

// Byte j fills positions 2j and 2j+1, and the bytes still to be read lie below j, so an in-place
// run overwrites only input already used.
void hex_encode(const uint8_t *in, size_t n, char *out) {
  for (size_t j = n; j-- > 0;) {
    uint8_t v = in[j];  // fetched before either of its two positions is stored
    out[2 * j + 1] = kHexDigits[v % 16];
    out[2 * j] = kHexDigits[v / 16];
  }
}

size_t hex_decode(const char *in, size_t n, uint8_t *out) {
  // Read as unsigned, since a plain char of 128 or more could be negative and index before the
  // table.
  const auto *text = reinterpret_cast<const uint8_t *>(in);
  for (size_t k = 0; k < n / 2; ++k) {
    uint8_t hi = kHexValues[text[2 * k]];
    if (hi == kInvalid) return k;
    uint8_t lo = kHexValues[text[2 * k + 1]];
    if (lo == kInvalid) return k;
    // Stored only once both digits have passed: "7f" gives 16 * 7 + 15 = 127.
    out[k] = static_cast<uint8_t>(16 * hi + lo);
  }
  return n / 2;
}

// The result is a text offset, not a pair index: for "12g4" it is 2, where hex_decode returns 1.
size_t first_bad_hex_pair(const char *in, size_t n) {
  const auto *text = reinterpret_cast<const uint8_t *>(in);
  for (size_t j = 0; j + 1 < n; j += 2)
    if (kHexValues[text[j]] == kInvalid || kHexValues[text[j + 1]] == kInvalid) return j;
  return n;
}

void base64_encode(const uint8_t *in, size_t n, char *out) {
  const char *a = kBase64Alphabet;
  size_t groups = (n + 2) / 3;
  for (size_t k = groups; k-- > 0;) {
    size_t j = 3 * k;
    // Every input byte of the group is fetched before its four characters
    // are stored; they lie at or beyond the bytes they come from.
    uint8_t b0 = in[j], b1 = j + 1 < n ? in[j + 1] : 0, b2 = j + 2 < n ? in[j + 2] : 0;
    char *o = out + 4 * k;
    // Absent input bytes count as zero. The single byte 77 gives 77 / 4 = 19 ('T') and (77 % 4) *
    // 16 = 16 ('Q'), then "==".
    o[0] = a[b0 / 4];
    o[1] = a[(b0 % 4) * 16 + b1 / 16];
    o[2] = j + 1 < n ? a[(b1 % 16) * 4 + b2 / 64] : a[64];
    o[3] = j + 2 < n ? a[b2 % 64] : a[64];
  }
}

namespace {

// The verdict on one Base64 group of digit values: a digit outside the
// alphabet, or padding anywhere but "xx==" or "xxx=" closing the input.
inline bool bad_base64_group(uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3, bool closing) {
  // Padding in d2 needs padding in d3, which in turn needs the closing group, so the last test
  // covers both forms.
  return d0 == kInvalid || d1 == kInvalid || d2 == kInvalid || d3 == kInvalid || d0 == kPadding ||
         d1 == kPadding || (d2 == kPadding && d3 != kPadding) || (d3 == kPadding && !closing);
}

}  // namespace

size_t first_bad_base64_group(const char *in, size_t n, bool ends_input) {
  const auto *text = reinterpret_cast<const uint8_t *>(in);
  for (size_t j = 0; j + 3 < n; j += 4)
    if (bad_base64_group(kBase64Values[text[j]], kBase64Values[text[j + 1]],
                         kBase64Values[text[j + 2]], kBase64Values[text[j + 3]],
                         ends_input && j + 4 == n))
      return j;
  return n;
}

bool base64_decode(const char *in, size_t n, uint8_t *out, size_t *len) {
  const auto *text = reinterpret_cast<const uint8_t *>(in);
  // Starts from three bytes for every group; only the closing group can lower it, by one for each
  // '='.
  size_t produced = (n / 4) * 3;
  for (size_t j = 0; j < n; j += 4) {
    size_t k = j / 4;
    uint8_t d0 = kBase64Values[text[j]], d1 = kBase64Values[text[j + 1]],
            d2 = kBase64Values[text[j + 2]], d3 = kBase64Values[text[j + 3]];
    if (bad_base64_group(d0, d1, d2, d3, j + 4 == n)) {
      *len = 3 * k;
      return false;
    }
    // All three bytes are written even for a padded group, so out needs room for n / 4 * 3 bytes
    // although *len may be less: "TQ==" stores 77, 0, 0 and reports 1.
    uint8_t *o = out + 3 * k;
    o[0] = static_cast<uint8_t>(d0 * 4 + d1 / 16);
    o[1] = 0;
    o[2] = 0;
    // The padding marker must stay out of the arithmetic. Without padding, "TWFu" has values 19,
    // 22, 5, 46 and gives 77, 6 * 16 + 1 = 97 and 1 * 64 + 46 = 110.
    if (d2 != kPadding) o[1] = static_cast<uint8_t>((d1 % 16) * 16 + d2 / 4);
    if (d3 != kPadding) o[2] = static_cast<uint8_t>((d2 % 4) * 64 + d3);
    produced -= (d2 == kPadding) + (d3 == kPadding);
  }
  *len = produced;
  return true;
}

}  // namespace kivconv
