// The position state kept beside a record's bytes: the item cursor, the
// store hint, the mark index and what the lexer and the rule parser attach.
#ifndef KIV_DYN_EXT_H
#define KIV_DYN_EXT_H

#include <cstdint>

#include "kiv.h"
#include "mark_index.h"

namespace kiv {

struct Lexer;
struct ClassIndex;

// Releases what parse_lex attached to a parse result (rule_parser.cc).
void free_class_index(ClassIndex *index);

// Position state kept beside a record's bytes, made on first use and
// released by dynFree together with the lexer it may carry.
struct DynExt {
  int64_t cursor = 0;             // dynRemove: offset of the next item
  int32_t hint_field = 0;         // dynStoreSz: last field stored (0: no hint)
  int32_t hint_fs = -1;           // ... with this field separator
  int64_t hint_off = 0;           // ... starting at this offset
  int64_t hint_end = 0;           // ... and ending here (a separator or the end)
  MarkIndex marks;                // lookups under the marks, once built
  Lexer *lexer = nullptr;         // lire_regles_lex: compiled tables
  ClassIndex *classes = nullptr;  // parse_lex: the result's class names and codes
};

// Makes a record's position state; nullptr when the allocation fails.
DynExt *make_ext(dyn *d);
// Returns the record's position state, making it if needed; nullptr only
// when that allocation fails.
inline DynExt *ext_of(dyn *d) {
  return d->ext != nullptr ? static_cast<DynExt *>(d->ext) : make_ext(d);
}

// Drops the cursor, the store hint and the mark index after a change of
// the bytes.
inline void forget_positions(dyn *d) {
  if (d->ext == nullptr) return;
  auto *x = static_cast<DynExt *>(d->ext);
  x->cursor = 0;
  x->hint_field = 0;
  x->marks.valid = false;
}

// Field `field`, value `value` (0: the whole field) under the marks 254
// and 253, through the record's mark index when it has position state
// (building the index first).
Span indexed_item(const dyn *d, int32_t field, int32_t value);
// indexed_item, inline while the index is already built.
inline Span marked_item(const dyn *d, int32_t field, int32_t value) {
  const auto *x = static_cast<const DynExt *>(d->ext);
  if (x != nullptr && x->marks.valid) return x->marks.item(d->data, field, value);
  return indexed_item(d, field, value);
}

}  // namespace kiv

#endif
