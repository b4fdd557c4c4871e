// Where a kiv command reads and writes: the process's standard streams in
// the program, other files in the tests.
#ifndef KIV_COMMON_STREAMS_H
#define KIV_COMMON_STREAMS_H

#include <cstdio>

struct Streams {
  int in;     // standard input, a descriptor: read in large blocks
  FILE *out;  // results
  FILE *err;  // errors, one line each
};

#endif
