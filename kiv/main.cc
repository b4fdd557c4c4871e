#include <unistd.h>

#include <cstdio>

#include "cli.h"

int main(int argc, char **argv) {
  const int status = kiv_run(argc, argv, Streams{STDIN_FILENO, stdout, stderr});
  if (std::fflush(stdout) != 0) return status == 0 ? 1 : status;
  return status;
}
