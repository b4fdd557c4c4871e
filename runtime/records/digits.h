// Digits as the library reads them: decimal numbers, signed or not, and hex
// digits. One grammar each, for every number a record, a rule set or a
// token record holds.
#ifndef KIV_DIGITS_H
#define KIV_DIGITS_H

#include <cstdint>
#include <string_view>

namespace kiv {

enum class DecimalRead { ok, not_digits, too_large };

// Reads `digits`, one or more ASCII digits, as a value no larger than
// `max`. A text with anything else is not_digits, however large the digits
// before it: a caller tells "no number" from "too large" by that order.
// *value is written only when the read is ok.
inline DecimalRead read_decimal(std::string_view digits, uint64_t max, uint64_t *value) {
  if (digits.empty()) return DecimalRead::not_digits;
  // Nineteen digits always fit in 64 bits; only longer texts check each step.
  const bool may_wrap = digits.size() > 19;
  bool too_large = false;
  uint64_t acc = 0;
  for (char c : digits) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return DecimalRead::not_digits;
    if (may_wrap && (too_large || acc > (UINT64_MAX - digit) / 10))
      too_large = true;
    else
      acc = acc * 10 + digit;
  }
  if (too_large || acc > max) return DecimalRead::too_large;
  *value = acc;
  return DecimalRead::ok;
}

// Reads an optional sign (when `sign_allowed`) then digits, as a value
// from -(max + 1) to max (max below 2^64 - 1); *value is written only when
// the read is ok.
inline DecimalRead read_signed_decimal(std::string_view text, bool sign_allowed, uint64_t max,
                                       int64_t *value) {
  const bool signed_text = sign_allowed && !text.empty() && (text[0] == '-' || text[0] == '+');
  const bool negative = signed_text && text[0] == '-';
  uint64_t magnitude = 0;
  const DecimalRead read =
      read_decimal(text.substr(signed_text ? 1 : 0), negative ? max + 1 : max, &magnitude);
  if (read == DecimalRead::ok)
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return read;
}

// Which letters a hex digit may be written with: the compiled pattern form
// writes lower case only; a rule file's escapes take either.
enum class HexLetters { lower, either };

// The value of the hex digit c, or -1.
inline int hex_digit(char c, HexLetters letters) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (letters == HexLetters::either && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kiv

#endif
