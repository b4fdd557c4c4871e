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
  uint64_t acc = 0;
  if (digits.size() <= 19) {
    // Nineteen digits always fit in 64 bits: the usual short number
    // checks nothing but its digits.
    for (char c : digits) {
      const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
      if (digit > 9) return DecimalRead::not_digits;
      acc = acc * 10 + digit;
    }
  } else {
    bool too_large = false;
    for (char c : digits) {
      const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
      if (digit > 9) return DecimalRead::not_digits;
      if (too_large || acc > (UINT64_MAX - digit) / 10)
        too_large = true;
      else
        acc = acc * 10 + digit;
    }
    if (too_large) return DecimalRead::too_large;
  }
  if (acc > max) return DecimalRead::too_large;
  *value = acc;
  return DecimalRead::ok;
}

// read_decimal of one to eight digits, of which eight bytes may be read
// from digits.data() on: the digits are checked and summed as one word,
// with no branch on how many there are, which short numbers of varying
// lengths (a token record's codes and columns) would mispredict.
inline DecimalRead read_short_decimal(std::string_view digits, uint64_t max, uint64_t *value) {
  constexpr uint64_t kZeros = 0x3030303030303030, kHigh = 0xf0f0f0f0f0f0f0f0,
                     kSix = 0x0606060606060606;
  uint64_t word;
  __builtin_memcpy(&word, digits.data(), 8);
  // Little-endian: the first digit is the lowest byte. The digits move to
  // the top of the word, below them come '0's: the same number, eight
  // digits long.
  const unsigned shift = static_cast<unsigned>(8 - digits.size()) * 8;
  word = (word << shift) | (kZeros & ~(~uint64_t{0} << shift));
  // A byte is a digit when its high half is 3, and still is with 6 added.
  if ((word & kHigh) != kZeros || ((word + kSix) & kHigh) != kZeros) return DecimalRead::not_digits;
  uint64_t acc = word - kZeros;
  acc = (acc * 10 + (acc >> 8)) & 0x00ff00ff00ff00ff;  // pairs of digits
  acc = (acc * 100 + (acc >> 16)) & 0x0000ffff0000ffff;
  acc = (acc * 10000 + (acc >> 32)) & 0xffffffff;
  if (acc > max) return DecimalRead::too_large;
  *value = acc;
  return DecimalRead::ok;
}

// Reads an optional sign (when `sign_allowed`) then digits, as a value
// from -(max + 1) to max (max below 2^64 - 1); *value is written only when
// the read is ok. `readable` bytes may be read from text.data() on, which
// lets a short number be read as one word.
inline DecimalRead read_signed_decimal(std::string_view text, bool sign_allowed, uint64_t max,
                                       int64_t *value, int64_t readable = 0) {
  const bool signed_text = sign_allowed && !text.empty() && (text[0] == '-' || text[0] == '+');
  const bool negative = signed_text && text[0] == '-';
  uint64_t magnitude = 0;
  const size_t sign = signed_text ? 1 : 0;
  const std::string_view digits(text.data() + sign, text.size() - sign);
  const uint64_t limit = negative ? max + 1 : max;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const bool word =
      !digits.empty() && digits.size() <= 8 && readable - static_cast<int64_t>(sign) >= 8;
#else
  const bool word = false;
#endif
  const DecimalRead read = word ? read_short_decimal(digits, limit, &magnitude)
                                : read_decimal(digits, limit, &magnitude);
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
