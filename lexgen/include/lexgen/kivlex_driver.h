// kivlex: compiles one lexer rule file and prints its parse result, the C
// code of its token-class codes and its header text.
#ifndef KIVLEX_DRIVER_H
#define KIVLEX_DRIVER_H

// Runs kivlex on its command line (argv[0] is the program name) and returns
// the exit status: 0, -2 (unreadable file), -3 (usage, "lexlex" not
// loadable, or memory ran out: nothing but the message is printed), -4
// (compiled, but standard output failed: the print is not whole) or the
// status of the rule line that failed to parse.
int kivlex_run(int argc, char **argv);

#endif
