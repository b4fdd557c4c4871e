// The answer of a command to a command line it cannot run or to --help.
#ifndef KIV_CLI_USAGE_H
#define KIV_CLI_USAGE_H

#include <cstdio>

#include "streams.h"

// After reading its command line (`parsed`: it was right; `help`: it asked
// for help): 2 with the usage on standard error, 0 with it on standard
// output, or -1 when the command is to run.
inline int usage_status(bool parsed, bool help, const char *usage, const Streams &io) {
  if (parsed && !help) return -1;
  std::fputs(usage, parsed ? io.out : io.err);
  return parsed ? 0 : 2;
}

#endif
