/*
 * Counts the UTF-16 units of UTF-8 text from lead bytes alone: 2 for a four-byte sequence, 1 for
 * anything else.
 */
#include "common/utf16_units.h"

size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

int64_t utf16_units(std::string_view text) {
  int64_t units = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t n = utf8_sequence_length(static_cast<unsigned char>(text[at]));
    units += n == 4 ? 2 : 1;
    at += n;
  }
  return units;
}
