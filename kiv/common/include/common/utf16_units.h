// Lengths of UTF-8 text in the UTF-16 code units that editors and
// JavaScript strings count.
#ifndef KIV_COMMON_UTF16_UNITS_H
#define KIV_COMMON_UTF16_UNITS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// The length of the UTF-8 sequence that `lead` starts; 1 for a byte that
// starts none, so that every byte is counted.
size_t utf8_sequence_length(unsigned char lead);

// The UTF-16 code units of `text`: one for each UTF-8 sequence, two for a
// sequence of four bytes; a byte that starts no sequence counts as one.
int64_t utf16_units(std::string_view text);

#endif
