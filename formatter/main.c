#include <stdio.h>
#include <stdlib.h>

#include "driver.h"

int main(int argc, char **argv) {
  int status = kivfmt_run(argc, argv);
  fflush(stdout);
  exit(status);
}
