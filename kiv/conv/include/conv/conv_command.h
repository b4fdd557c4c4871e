// kiv conv: hex and Base64 conversions of a stream of any size, through
// libkivconv.
#ifndef KIV_CONV_CONV_COMMAND_H
#define KIV_CONV_CONV_COMMAND_H

#include "common/command_words.h"
#include "common/streams.h"

// Runs `kiv conv` with its arguments (argv[0] is "conv"). Returns the exit
// status (common/exit_status.h): 0 converted; 2 for input the conversion
// refuses, a file that cannot be read or written, or usage.
int run_conv(int argc, char **argv, const Streams &io);

// The words `kiv conv` takes: a conversion, then a file.
CommandWords conv_words();

#endif
