// The mark index: where every field and value of a record lies under the
// marks 254 and 253, built in one pass for records read many times.
#ifndef KIV_MARK_INDEX_H
#define KIV_MARK_INDEX_H

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kiv.h"
#include "spans.h"

namespace kiv {

// Makes the elements a vector adds by resize without writing them: for
// tables written in full right after they grow, where zeroing first would
// touch every page twice.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

// Whether c is the value mark or the field mark.
inline bool is_mark(char c) {
  return static_cast<uint8_t>(c) == KIV_VALUE_MARK || static_cast<uint8_t>(c) == KIV_FIELD_MARK;
}

// Where every field and value of a record lies under the marks 254 and
// 253, so that repeated lookups in one record (a token record is read
// several times per line) cost O(1) after one pass. Values are counted
// across fields, and value i starts one past the mark that ends value i - 1.
// Offsets take four bytes and value counts fit an int32: a record of 2 GiB
// or more is never indexed, and its lookups scan. A record of many values
// keeps the start of one value in kSparseStep, and a lookup walks at most
// kSparseStep - 1 marks from there: a long line of short tokens would
// otherwise need more room for its index than for its text.
struct MarkIndex {
  static constexpr int64_t kDenseValues = int64_t{1} << 20;
  static constexpr int kSparseShift = 4;  // kSparseStep = 16
  static bool fits(int64_t len) { return len < int64_t{INT32_MAX}; }
  // The shift for a record of `values` values: 0 keeps every start.
  static int shift_for(int64_t values) { return values > kDenseValues ? kSparseShift : 0; }

  bool valid = false;
  int shift = 0;
  int64_t len = 0;  // of the record indexed
  // the start of every (1 << shift)-th value
  std::vector<uint32_t, UninitializedAllocator<uint32_t>> value_start;
  std::vector<int32_t> first_value;  // per field: the index of its first value, then the count

  // Field `field`, value `value` (0: the whole field) of the record `data`
  // that was indexed, when the record has it.
  Span item(const char *data, int32_t field, int32_t value) const {
    const auto fields = static_cast<int32_t>(first_value.size()) - 1;
    if (field < 1 || field > fields || value < 0) return Span{};
    const int32_t first = first_value[static_cast<size_t>(field - 1)];
    const int32_t count = first_value[static_cast<size_t>(field)] - first;
    if (value > count) return Span{};
    const int32_t from = value == 0 ? first : first + value - 1;
    const int32_t to = value == 0 ? first + count : first + value;
    const int64_t off = start_of(data, from);
    return Span{off, start_of(data, to) - 1 - off};
  }

 private:
  // Where value i starts; the last value's end plus 2 for i = the count.
  int64_t start_of(const char *data, int32_t i) const {
    if (i == first_value.back()) return len + 1;
    int64_t off = value_start[static_cast<size_t>(i >> shift)];
    for (int32_t skip = i & ((1 << shift) - 1); skip > 0; --skip)
      while (!is_mark(data[off++])) {
      }
    return off;
  }
};

}  // namespace kiv

#endif
