// Reading a command's whole standard input, which may be a pipe, a
// terminal or a file, into a record.
#ifndef KIV_COMMON_STANDARD_INPUT_H
#define KIV_COMMON_STANDARD_INPUT_H

#include <cstdint>

#include "kiv.h"

// The whole of `fd` into `text` (which the caller owns); false with errno
// set when it cannot be read, EFBIG (without reading all of it) when it
// holds more than `limit` bytes. A record grows without copying what it
// holds, where a string would need twice the input at each doubling.
bool read_whole_input(struct env *e, int fd, int64_t limit, dyn *text);

#endif
