// What the fuzz targets share: a check that stops the run with a message,
// and a reader that turns the fuzzer's bytes into choices.
#ifndef KIV_FUZZ_CHECK_H
#define KIV_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// Takes numbers and byte strings from the front of the fuzzer's input.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // A number in [lo, hi].
  int range(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
  // A string of up to `max` bytes, its length taken first.
  std::string text(size_t max) {
    size_t n = byte() % (max + 1);
    if (n > static_cast<size_t>(end_ - p_)) n = static_cast<size_t>(end_ - p_);
    std::string s(reinterpret_cast<const char *>(p_), n);
    p_ += n;
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char *>(p_), static_cast<size_t>(end_ - p_));
    p_ = end_;
    return s;
  }

 private:
  const uint8_t *p_, *end_;
};

#endif
