#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/cli.h"
#include "common/translation.h"

int main(int argc, char **argv) {
  // A reader that closed its end fails the next write with EPIPE, which the
  // command reports, rather than killing kiv between two files.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) fails a write past it with EFBIG, which
  // the command reports, rather than killing kiv with its output cut.
  std::signal(SIGXFSZ, SIG_IGN);
  // The program, not the commands' code that the tests run, speaks the
  // user's language: the tests see the messages as written.
  translate_from_locale();
  return kiv_run(argc, argv, Streams{STDIN_FILENO, stdout, stderr});
}
