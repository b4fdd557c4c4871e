#include "cli/cli.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "cli/memory_reserve.h"
#include "common/exit_status.h"
#include "common/kiv_version.h"
#include "common/messages.h"
#include "common/quoted_name.h"
#include "common/reasons.h"
#include "conv/conv_command.h"
#include "fmt/fmt_command.h"
#include "lex/lex_command.h"
#include "lsp/lsp_command.h"

namespace {

const char kUsage[] =
    "Usage: kiv COMMANDE [ARGUMENTS]\n"
    "  fmt   reindente des sources Kiv, les verifie (--check) ou montre le diff (--diff)\n"
    "  lex   compile un fichier de regles lexicales\n"
    "  conv  convertit un flux en hexadecimal ou Base64, ou l'inverse\n"
    "  lsp   serveur de langage pour les editeurs (formatage, diagnostics, coloration)\n"
    "kiv COMMANDE --help decrit une commande ; kiv --version donne la version.\n"
    "Statut de chaque commande : 0 fait ou rien a faire, 1 un fichier a reformater\n"
    "(kiv fmt --check, --diff), 2 une erreur (fichier illisible, configuration\n"
    "refusee, ecriture ou sortie en echec, memoire, usage), qui l'emporte sur 1.\n";

struct Command {
  const char *name;
  const char *prefix;  // of its messages
  int (*run)(int argc, char **argv, const Streams &io);
};

constexpr Command kCommands[] = {{"fmt", "kiv fmt", run_fmt},
                                 {"lex", "kiv lex", run_lex},
                                 {"conv", "kiv conv", run_conv},
                                 {"lsp", "kiv lsp", run_lsp}};

// The status of a command once its output is flushed: standard output that
// failed (a full disk, a closed pipe) is told on standard error, and makes
// the run a failure, even one that found files to change: what it printed
// of them is cut. So does a standard error that lost a message (a warning,
// a file named as rewritten): nothing is left to tell it on, but the status
// must not claim that all went well.
int with_output_checked(const char *command, int status, const Streams &io) {
  const int earlier = errno;  // a failed write's, if nothing came after it
  const bool flushed = std::fflush(io.out) == 0;
  if (!flushed || std::ferror(io.out)) {
    const int error = flushed ? (earlier != 0 ? earlier : EIO) : errno;
    print_file_message(io.err, command, "sortie standard", reason_of(error));
    status = kStatusFailed;
  }
  const bool told = std::fflush(io.err) == 0 && !std::ferror(io.err);
  return told ? status : kStatusFailed;
}

int dispatch(int argc, char **argv, const Streams &io) {
  const char *first = argc > 1 ? argv[1] : "";
  if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0) {
    std::fprintf(io.out, "%s", kUsage);
    return with_output_checked("kiv", 0, io);
  }
  if (std::strcmp(first, "--version") == 0) {
    std::fprintf(io.out, "kiv %s\n", KIV_VERSION);
    return with_output_checked("kiv", 0, io);
  }
  for (const Command &c : kCommands)
    if (std::strcmp(first, c.name) == 0)
      return with_output_checked(c.prefix, c.run(argc - 1, argv + 1, io), io);
  if (argc > 1) print_message(io.err, "kiv", "commande inconnue " + echoed_argument(first));
  std::fprintf(io.err, "%s", kUsage);
  return kStatusFailed;
}

}  // namespace

int kiv_run(int argc, char **argv, const Streams &io) {
  const MemoryReserve reserve;
  if (reserve.held()) {
    try {
      return dispatch(argc, argv, io);
    } catch (const std::bad_alloc &) {
    }
  }
  // Written from a literal in one call: this line asks for no memory.
  print_message(io.err, "kiv", "memoire insuffisante");
  return kStatusFailed;
}
