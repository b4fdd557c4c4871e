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

  bool valid() const { return valid_; }
  // After a change of the record's bytes: the index describes nothing.
  void forget() { valid_ = false; }

  // Writing the index, the same way for a record indexed after the fact
  // (build_mark_index) and for one indexed while it is written (the token
  // record): begin for a record of `values` values in at least `fields`
  // fields, which makes all the room the writing needs for that many
  // fields (and throws std::bad_alloc, before any record changes); then
  // each value's start with note_value and the first value of each field
  // after the first with note_field, in order; publish makes the index
  // describe the record, of `record_len` bytes, once it is written.
  // value_start only ever grows: no record pays for clearing entries it
  // then overwrites, and first_value bounds the lookups.
  void begin(int64_t values, int32_t fields) {
    valid_ = false;
    shift_ = shift_for(values);
    // One entry more: a dense index keeps where a value after the last
    // would start, so that its lookups never test for the last value.
    const auto entries = static_cast<size_t>(((values - 1) >> shift_) + 2);
    if (value_start_.size() < entries) value_start_.resize(entries);
    first_value_.clear();
    first_value_.reserve(static_cast<size_t>(fields) + 1);
    first_value_.push_back(0);
  }
  // Where note_value writes, read once for a writer's loop (a record's
  // bytes written through a char pointer may alias the index itself):
  // valid from begin to publish.
  class StartWriter {
   public:
    StartWriter(uint32_t *room, int shift) : room_(room), shift_(shift), mask_((1 << shift) - 1) {}
    void note(int64_t value, int64_t offset) const {
      if ((value & mask_) == 0) room_[value >> shift_] = static_cast<uint32_t>(offset);
    }
    // The room itself when it keeps every value's start (shift 0), so that
    // a writer's loop stores each start with no test; nullptr otherwise.
    uint32_t *every_start() const { return shift_ == 0 ? room_ : nullptr; }

   private:
    uint32_t *room_;
    int shift_;
    int64_t mask_;
  };
  StartWriter start_writer() { return StartWriter(value_start_.data(), shift_); }
  void note_value(int64_t value, int64_t offset) { start_writer().note(value, offset); }
  void note_field(int32_t first) { first_value_.push_back(first); }
  void publish(int64_t record_len, int32_t values) {
    first_value_.push_back(values);
    len_ = record_len;
    if (shift_ == 0) value_start_[static_cast<size_t>(values)] = static_cast<uint32_t>(len_ + 1);
    valid_ = true;
  }

  // Field `field`, value `value` (0: the whole field) of the record `data`
  // that was indexed, when the record has it.
  Span item(const char *data, int32_t field, int32_t value) const {
    const auto fields = static_cast<int32_t>(first_value_.size()) - 1;
    if (field < 1 || field > fields || value < 0) return Span{};
    const int32_t first = first_value_[static_cast<size_t>(field - 1)];
    const int32_t count = first_value_[static_cast<size_t>(field)] - first;
    if (value > count) return Span{};
    const int32_t from = value == 0 ? first : first + value - 1;
    const int32_t to = value == 0 ? first + count : first + value;
    const int64_t off = start_of(data, from);
    return Span{off, start_of(data, to) - 1 - off};
  }

  // The number of values in field `field`, which the record has.
  int32_t value_count(int32_t field) const {
    return first_value_[static_cast<size_t>(field)] - first_value_[static_cast<size_t>(field - 1)];
  }

  // The number of values in field `field` of the record `data` that was
  // indexed: 0 for a field it lacks or an empty one.
  int32_t values_in(const char *data, int32_t field) const {
    return item(data, field, 0).len > 0 ? value_count(field) : 0;
  }

  // Value `value` (from 1) of field `field`, as item gives it, read from
  // an index that keeps every value's start: two loads, no walk. False when
  // the index keeps fewer starts, or the record lacks the value.
  bool dense_value(int32_t field, int32_t value, Span *out) const {
    if (shift_ != 0 || field < 1 || static_cast<size_t>(field) >= first_value_.size() || value < 1)
      return false;
    const int32_t first = first_value_[static_cast<size_t>(field - 1)];
    if (value > first_value_[static_cast<size_t>(field)] - first) return false;
    const uint32_t *start = value_start_.data() + first + value - 1;
    *out = Span{start[0], int64_t{start[1]} - 1 - start[0]};
    return true;
  }

 private:
  // Where value i starts; the last value's end plus 2 for i = the count.
  int64_t start_of(const char *data, int32_t i) const {
    if (shift_ == 0) return value_start_[static_cast<size_t>(i)];
    if (i == first_value_.back()) return len_ + 1;
    int64_t off = value_start_[static_cast<size_t>(i >> shift_)];
    for (int32_t skip = i & ((1 << shift_) - 1); skip > 0; --skip)
      while (!is_mark(data[off++])) {
      }
    return off;
  }

  bool valid_ = false;
  int shift_ = 0;
  int64_t len_ = 0;  // of the record indexed
  // the start of every (1 << shift_)-th value; when every one is kept,
  // then where a value after the last would start
  std::vector<uint32_t, UninitializedAllocator<uint32_t>> value_start_;
  std::vector<int32_t> first_value_;  // per field: the index of its first value, then the count
};

}  // namespace kiv

#endif
