#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "lexgen/kivlex_driver.h"

int main(int argc, char **argv) {
  // A reader that closed its end fails the print with EPIPE: status -4.
  std::signal(SIGPIPE, SIG_IGN);
  // So does a file-size limit on standard output (ulimit -f): EFBIG.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = kivlex_run(argc, argv);
  std::fflush(stdout);
  std::exit(status);
}
