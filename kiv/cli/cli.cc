#include "cli/cli.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "cli/completions.h"
#include "cli/memory_reserve.h"
#include "common/exit_status.h"
#include "common/kiv_version.h"
#include "common/messages.h"
#include "common/nearest_name.h"
#include "common/quoted_name.h"
#include "common/reasons.h"
#include "common/translation.h"
#include "conv/conv_command.h"
#include "fmt/fmt_command.h"
#include "lex/lex_command.h"
#include "lsp/lsp_command.h"

namespace {

constexpr const char *kUsage = message_id(
    "Usage: kiv COMMANDE [ARGUMENTS]\n"
    "  fmt   reindente des sources Kiv, les verifie (--check) ou montre le diff (--diff)\n"
    "  lex   compile un fichier de regles lexicales\n"
    "  conv  convertit un flux en hexadecimal ou Base64, ou l'inverse\n"
    "  lsp   serveur de langage pour les editeurs (formatage, diagnostics, coloration)\n"
    "  help  decrit une commande : kiv help COMMANDE vaut kiv COMMANDE --help\n"
    "kiv COMMANDE --help decrit une commande ; kiv --version donne la version.\n"
    "Statut de chaque commande : 0 fait ou rien a faire, 1 un fichier a reformater\n"
    "(kiv fmt --check, --diff), 2 une erreur (fichier illisible, configuration\n"
    "refusee, ecriture ou sortie en echec, memoire, usage), qui l'emporte sur 1.\n");

struct Command {
  const char *name;
  const char *prefix;  // of its messages
  int (*run)(int argc, char **argv, const Streams &io);
  CommandWords (*words)();  // for the completions
};

int run_help(int argc, char **argv, const Streams &io);
CommandWords help_words() { return {"help", {}, {}, false, true}; }

constexpr Command kCommands[] = {{"fmt", "kiv fmt", run_fmt, fmt_words},
                                 {"lex", "kiv lex", run_lex, lex_words},
                                 {"conv", "kiv conv", run_conv, conv_words},
                                 {"lsp", "kiv lsp", run_lsp, lsp_words},
                                 {"help", "kiv help", run_help, help_words}};

const Command *command_named(const char *name) {
  for (const Command &c : kCommands)
    if (std::strcmp(name, c.name) == 0) return &c;
  return nullptr;
}

// An unknown command, with the nearest one it may have meant, then the
// list of them; the usage status.
int unknown_command(const char *name, const Streams &io) {
  std::vector<std::string_view> names;
  for (const Command &c : kCommands) names.push_back(c.name);
  print_message(
      io.err, "kiv",
      translated_with("commande inconnue %s", {echoed_argument(name)}) + suggestion(name, names));
  std::fputs(translated(kUsage), io.err);
  return 2;
}

// kiv help CMD is kiv CMD --help; kiv help alone, kiv --help.
int run_help(int argc, char **argv, const Streams &io) {
  if (argc < 2) return std::fputs(translated(kUsage), io.out) < 0 ? 1 : 0;
  if (argc > 2) {
    print_message(io.err, "kiv help",
                  translated_with("une seule COMMANDE, pas %s", {echoed_argument(argv[2])}));
    std::fputs(translated(kUsage), io.err);
    return 2;
  }
  const Command *c = command_named(argv[1]);
  if (c == nullptr) return unknown_command(argv[1], io);
  char help[] = "--help";
  char *args[] = {argv[1], help, nullptr};
  return c->run(2, args, io);
}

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
    print_file_message(io.err, command, translated("sortie standard"), reason_of(error));
    status = kStatusFailed;
  }
  const bool told = std::fflush(io.err) == 0 && !std::ferror(io.err);
  return told ? status : kStatusFailed;
}

// kiv completions SHELL: the script that the build installs for SHELL. Not
// in the usage: a command for the build, not for people.
int run_completions(int argc, char **argv, const Streams &io) {
  std::vector<CommandWords> commands;
  for (const Command &c : kCommands) commands.push_back(c.words());
  static constexpr std::string_view kExtra[] = {"--help", "--version"};
  const std::string script = completion_script(argc == 2 ? argv[1] : "", commands, kExtra);
  if (script.empty()) {
    print_message(io.err, "kiv completions", translated("attend bash, zsh ou fish"));
    return 2;
  }
  std::fputs(script.c_str(), io.out);
  return 0;
}

int dispatch(int argc, char **argv, const Streams &io) {
  const char *first = argc > 1 ? argv[1] : "";
  if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0) {
    std::fputs(translated(kUsage), io.out);
    return with_output_checked("kiv", 0, io);
  }
  if (std::strcmp(first, "--version") == 0) {
    std::fprintf(io.out, "kiv %s\n", KIV_VERSION);
    return with_output_checked("kiv", 0, io);
  }
  if (std::strcmp(first, "completions") == 0)
    return with_output_checked("kiv completions", run_completions(argc - 1, argv + 1, io), io);
  if (const Command *c = command_named(first))
    return with_output_checked(c->prefix, c->run(argc - 1, argv + 1, io), io);
  if (argc > 1) return unknown_command(first, io);
  std::fputs(translated(kUsage), io.err);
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
  // Written from a literal, or the catalog's text, in one call: this line
  // asks for no memory.
  print_message(io.err, "kiv", translated("memoire insuffisante"));
  return kStatusFailed;
}
