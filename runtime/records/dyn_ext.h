// The position state kept beside a record's bytes: the item cursor, the
// store hint, the mark index, and one object that code above the records
// attaches (the lexer to a rules record, the class index to a parse
// result) without the records knowing its type.
#ifndef KIV_DYN_EXT_H
#define KIV_DYN_EXT_H

#include <cstdint>

#include "kiv.h"
#include "mark_index.h"

namespace kiv {

// An object attached to a record and owned by it: dynFree releases it
// through `release`, which also tells what kind of object it is.
struct Attachment {
  void *object = nullptr;
  void (*release)(void *) = nullptr;
};

// Position state kept beside a record's bytes, made on first use and
// released by dynFree together with its attachment.
struct DynExt {
  int64_t cursor = 0;      // dynRemove: offset of the next item
  int32_t hint_field = 0;  // dynStoreSz: last field stored (0: no hint)
  int32_t hint_fs = -1;    // ... with this field separator
  int64_t hint_off = 0;    // ... starting at this offset
  int64_t hint_end = 0;    // ... and ending here (a separator or the end)
  MarkIndex marks;         // lookups under the marks, once built
  Attachment attached;
};

// Makes a record's position state; nullptr when the allocation fails.
DynExt *make_ext(dyn *d);
// Returns the record's position state, making it if needed; nullptr only
// when that allocation fails.
inline DynExt *ext_of(dyn *d) {
  return d->ext != nullptr ? static_cast<DynExt *>(d->ext) : make_ext(d);
}

// The object attached to d by the owner of `release`; nullptr when d has
// none, or one of another kind.
inline void *attached(const dyn *d, void (*release)(void *)) {
  const auto *x = static_cast<const DynExt *>(d->ext);
  return x != nullptr && x->attached.release == release ? x->attached.object : nullptr;
}

// Attaches `object` to d, to be released by `release`; whatever was
// attached before is released first (a record used in another role drops
// what its first role left). False when d cannot get its position state:
// `object` is then released at once.
bool attach(dyn *d, void *object, void (*release)(void *));

// Drops the cursor, the store hint and the mark index after a change of
// the bytes.
inline void forget_positions(dyn *d) {
  if (d->ext == nullptr) return;
  auto *x = static_cast<DynExt *>(d->ext);
  x->cursor = 0;
  x->hint_field = 0;
  x->marks.forget();
}

// Field `field`, value `value` (0: the whole field) under the marks 254
// and 253, through the record's mark index when it has position state
// (building the index first).
Span indexed_item(const dyn *d, int32_t field, int32_t value);
// indexed_item, inline while the index is already built.
inline Span marked_item(const dyn *d, int32_t field, int32_t value) {
  const auto *x = static_cast<const DynExt *>(d->ext);
  if (x != nullptr && x->marks.valid()) return x->marks.item(d->data, field, value);
  return indexed_item(d, field, value);
}

}  // namespace kiv

#endif
