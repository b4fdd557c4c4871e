#include <cstdio>
#include <cstdlib>

#include "driver.h"

int main(int argc, char **argv) {
  int status = kivlex_run(argc, argv);
  std::fflush(stdout);
  std::exit(status);
}
