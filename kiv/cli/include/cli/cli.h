// kiv: the front-end over the formatter, kivlex's compiler, the
// conversions and the language server, with the command-line conventions
// users know.
#ifndef KIV_CLI_CLI_H
#define KIV_CLI_CLI_H

#include "common/streams.h"

// In what language kiv_run speaks: the messages as written (what the tests
// that run commands in their own process read), or the user's locale's
// (the program's).
enum class Voice { as_written, users_locale };

// Runs kiv on its command line (argv[0] is the program name) and returns
// the exit status: 2 for usage, else the subcommand's.
int kiv_run(int argc, char **argv, const Streams &io, Voice voice = Voice::as_written);

#endif
