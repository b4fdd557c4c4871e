#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "formatter/kivfmt_driver.h"

int main(int argc, char **argv) {
  /* A reader that closed its end fails the print with EPIPE rather than
   * killing kivfmt before it has written the file. */
  signal(SIGPIPE, SIG_IGN);
  /* Nor does a file-size limit on standard output (ulimit -f) kill it: the
   * print fails with EFBIG. */
  signal(SIGXFSZ, SIG_IGN);
  int status = kivfmt_run(argc, argv);
  fflush(stdout);
  exit(status);
}
