/*
 * Runs kiv from its arguments: kiv_run hands them to dispatch, which answers the help and version
 * options itself, or looks the first word up in a table and returns the status of the command
 * found there. Text the user asked for goes to io.out, errors to io.err.
 */
#include "cli.h"

#include <cstring>
#include <new>

#include "conv_command.h"
#include "fmt_command.h"
#include "kiv_version.h"
#include "lex_command.h"

namespace {

const char kUsage[] =
    "Usage: kiv COMMANDE [ARGUMENTS]\n"
    "  fmt   reindente des sources Kiv, les verifie (--check) ou montre le diff (--diff)\n"
    "  lex   compile un fichier de regles lexicales\n"
    "  conv  convertit un flux en hexadecimal ou Base64, ou l'inverse\n"
    "kiv COMMANDE --help decrit une commande ; kiv --version donne la version.\n";

struct Command {
  const char *name;
  int (*run)(int argc, char **argv, const Streams &io);
};

constexpr Command kCommands[] = {{"fmt", run_fmt}, {"lex", run_lex}, {"conv", run_conv}};

int dispatch(int argc, char **argv, const Streams &io) {
  const char *first = argc > 1 ? argv[1] : "";
  if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0) {
    std::fprintf(io.out, "%s", kUsage);
    return 0;
  }
  if (std::strcmp(first, "--version") == 0) {
    std::fprintf(io.out, "kiv %s\n", KIV_VERSION);
    return 0;
  }
  // The command's own name becomes its argv[0]: kiv fmt a.kiv, with argc 3, reaches run_fmt with
  // argc 2.
  for (const Command &c : kCommands)
    if (std::strcmp(first, c.name) == 0) return c.run(argc - 1, argv + 1, io);
  // Without an argument there is no name to complain about: only the usage is printed, still with
  // status 2.
  if (argc > 1) std::fprintf(io.err, "kiv: commande inconnue '%s'\n", first);
  std::fprintf(io.err, "%s", kUsage);
  return 2;
}

}  // namespace

int kiv_run(int argc, char **argv, const Streams &io) {
  try {
    return dispatch(argc, argv, io);
  } catch (const std::bad_alloc &) {
    std::fprintf(io.err, "kiv: memoire insuffisante\n");
    return 1;
  }
}
