// Internal helpers shared by the dyn operations. Every change to a record's
// bytes goes through assign, append or splice, so the read cursor and the
// store hint can never point into text that has changed.
#ifndef KIV_DYN_INTERNAL_H
#define KIV_DYN_INTERNAL_H

#include <cstdint>
#include <string_view>

#include "kiv.h"

namespace kiv {

struct Lexer;

// Position state kept beside a record's bytes, made on first use and
// released by dynFree together with the lexer it may carry.
struct DynExt {
  int64_t cursor = 0;      // dynRemove: offset of the next item
  int32_t hint_field = 0;  // dynStoreSz: last field stored (0: no hint)
  int32_t hint_fs = -1;    // ... with this field separator
  int64_t hint_off = 0;    // ... starting at this offset
  Lexer *lexer = nullptr;  // lire_regles_lex: compiled tables
};

// Returns the record's position state, making it if needed; nullptr only
// when that allocation fails.
DynExt *ext_of(dyn *d);

// Makes room for n bytes plus the NUL, keeping bytes and length.
bool reserve(dyn *d, int64_t n);

// Drops the cursor and the store hint after a change of the bytes.
void forget_positions(dyn *d);

// d := n bytes at p. p may point into d.
bool assign(dyn *d, const char *p, int64_t n);
// d := d followed by n bytes at p. p may point into d.
bool append(dyn *d, const char *p, int64_t n);
// Replaces old_n bytes at off with n bytes at p. p may point into d.
bool splice(dyn *d, int64_t off, int64_t old_n, const char *p, int64_t n);

inline std::string_view view(const dyn *d) {
  return std::string_view(d->data, static_cast<size_t>(d->len));
}

// Where a field or value lies in a text: `found` is false when the text
// lacks it. A separator of 0 is no separator.
struct Span {
  int64_t off = 0;
  int64_t len = 0;
  bool found = false;
};
Span field_span(std::string_view s, int32_t field, int32_t fs);
Span value_span(std::string_view s, Span f, int32_t value, int32_t vs);
// Field `field`, value `value` (0: the whole field) in one call.
Span item_span(std::string_view s, int32_t field, int32_t value, int32_t fs, int32_t vs);

// Length of a byte argument given as count, where -1 means up to the NUL.
int64_t count_or_strlen(const char *p, int64_t count);

}  // namespace kiv

#endif
