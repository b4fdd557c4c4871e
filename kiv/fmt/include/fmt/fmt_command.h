// kiv fmt: formats Kiv sources in place, checks them, or shows the diff.
#ifndef KIV_FMT_FMT_COMMAND_H
#define KIV_FMT_FMT_COMMAND_H

#include "common/command_words.h"
#include "common/streams.h"

// Runs `kiv fmt` with its arguments (argv[0] is "fmt"). Returns the exit
// status (common/exit_status.h): 0 done or nothing to change, 1 a file
// would change (--check, --diff) and none failed, 2 a failure or usage.
int run_fmt(int argc, char **argv, const Streams &io);

// The words `kiv fmt` takes: its options, then paths.
CommandWords fmt_words();

#endif
