// kiv conv: hex and Base64 conversions of a stream of any size, through
// libkivconv.
#ifndef KIV_CLI_CONV_COMMAND_H
#define KIV_CLI_CONV_COMMAND_H

#include <cstdint>
#include <string_view>

#include "streams.h"

// Runs `kiv conv` with its arguments (argv[0] is "conv"). Returns the exit
// status: 0, 1 for input the conversion refuses or a file that cannot be
// read or written, 2 usage.
int run_conv(int argc, char **argv, const Streams &io);

// Where the first hex pair or Base64 group that the decoders refuse starts
// in `block` (whose first byte is at `offset` of the input; `last`: the
// block ends the input, so that Base64 padding may close it); -1 when there
// is none.
int64_t first_bad_hex_pair(std::string_view block, int64_t offset);
int64_t first_bad_base64_group(std::string_view block, int64_t offset, bool last);

#endif
