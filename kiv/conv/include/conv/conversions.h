// kiv conv's four conversions over a stream handed over in blocks, with
// the reasons it gives for refused input: the one road from bytes to their
// conversion, for the command's files and standard input and for the
// playground's buffers. It reads and writes nothing itself.
#ifndef KIV_CONV_CONVERSIONS_H
#define KIV_CONV_CONVERSIONS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kiv.h"

struct Conversion;

// The conversions' names, in the order kiv conv lists them.
std::span<const std::string_view> conversion_names();

// The conversion called `name`, or nullptr.
const Conversion *conversion_named(std::string_view name);

// Where a conversion's input comes from: fill() reads into `block` until
// it holds `size` bytes or the input ends, and returns the count, or -1
// with errno set when the input cannot be read.
class ConvInput {
 public:
  virtual int64_t fill(char *block, int64_t size) = 0;

 protected:
  ~ConvInput() = default;
};

// Where its output goes: put() takes one block's conversion, and returns
// false when it could not be written.
class ConvOutput {
 public:
  virtual bool put(std::string_view bytes) = 0;

 protected:
  ~ConvOutput() = default;
};

enum class ConvResult { converted, refused, unwritten };

// Converts the whole of `in` into `out`, block by block, on environment
// `e`. refused: the input is refused (its reason, with the byte offset of
// the first bad pair or group), cannot be read or memory ran out, and
// *reason says why, as kiv conv prints it after "kiv conv: PATH: ";
// unwritten: `out` refused a block. What was put stays put.
ConvResult convert_stream(const Conversion &c, struct env *e, ConvInput &in, ConvOutput &out,
                          std::string *reason);

#endif
