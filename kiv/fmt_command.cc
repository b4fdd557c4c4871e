/*
 * Runs the fmt command: reads the command line into Options, then formats either standard input to
 * standard output or the files its paths name. For paths, the search comes first, format_files
 * then works on several threads, and report prints the results afterwards in path order, so output
 * does not depend on which thread ends first. Messages go to the error stream, file names and
 * diffs to the output stream. Failures, and differences found under --check or --diff, give status
 * 1.
 */
#include "fmt_command.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fmt_workers.h"
#include "reasons.h"
#include "source_files.h"
#include "unified_diff.h"
#include "usage.h"

namespace {

const char kUsage[] =
    "Usage: kiv fmt [--aligned] [--check | --diff] [-j N] [CHEMIN ...]\n"
    "Reindente des sources Kiv comme kivfmt. Un CHEMIN est un fichier, ou un\n"
    "repertoire parcouru pour ses fichiers *.kiv (sans les noms commencant par\n"
    "un point ni les liens symboliques). Sans CHEMIN, ou avec -, lit l'entree\n"
    "standard et ecrit le texte formate sur la sortie standard.\n"
    "  --aligned   aligne les commentaires de fin de lignes consecutives (kivfmt -kiva)\n"
    "  --check     n'ecrit rien ; affiche chaque fichier a reformater\n"
    "  --diff      n'ecrit rien ; affiche les changements en diff unifie\n"
    "  -j N        formate N fichiers a la fois (defaut : un par processeur)\n"
    "  -h, --help  affiche cette aide\n"
    "Un fichier deja formate n'est pas reecrit. Statut : 0 fait ou rien a changer,\n"
    "1 un fichier a reformater (--check, --diff) ou en erreur, 2 usage.\n";

struct Options {
  // 1 unless --aligned sets it to 2; handed unchanged to format_text and format_files.
  int mode = 1;
  FormatAction action = FormatAction::write;
  unsigned threads = 0;  // 0: one per processor
  bool help = false;
  std::vector<std::string> paths;
};

// A count of threads from 1 to 1024; 0 for anything else.
unsigned thread_count(const char *text) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an older error would make a good
  // number look wrong. "8x" is refused because end stops at the x.
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  return errno == 0 && *text != '\0' && *end == '\0' && n >= 1 && n <= 1024
             ? static_cast<unsigned>(n)
             : 0;
}

// Reads the command line; false (with a message) when it is wrong.
bool parse_options(int argc, char **argv, Options *o, FILE *err) {
  bool check = false, diff = false, options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone "-", an empty argument and whatever follows "--" are paths; the empty test must come
    // before a[0] is looked at.
    if (options_ended || a == "-" || a.empty() || a[0] != '-') {
      o->paths.push_back(a);
    } else if (a == "--") {
      options_ended = true;
    } else if (a == "--aligned") {
      o->mode = 2;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--diff") {
      diff = true;
    } else if (a == "-h" || a == "--help") {
      // Parsing goes on, so a wrong option after -h still makes the call return false.
      o->help = true;
    } else if (a == "-j" || a.rfind("-j", 0) == 0) {
      // "-j4" and "-j 4" both work; the second form steps i past the number so that it is not
      // taken for a path. A final "-j" yields "", which thread_count turns into 0 and so is
      // refused.
      const char *n = a == "-j" ? (i + 1 < argc ? argv[++i] : "") : argv[i] + 2;
      if ((o->threads = thread_count(n)) == 0) {
        std::fprintf(err, "kiv fmt: -j attend un nombre de 1 a 1024, pas '%s'\n", n);
        return false;
      }
    } else {
      std::fprintf(err, "kiv fmt: option inconnue '%s'\n", a.c_str());
      return false;
    }
  }
  // Tested after the loop, so the order of the two options does not matter.
  if (check && diff) {
    std::fprintf(err, "kiv fmt: --check et --diff s'excluent\n");
    return false;
  }
  o->action = check ? FormatAction::check : diff ? FormatAction::diff : FormatAction::write;
  if (o->paths.size() > 1)
    for (const std::string &p : o->paths)
      if (p == "-") {
        std::fprintf(err,
                     "kiv fmt: - (l'entree standard) ne se combine pas avec d'autres chemins\n");
        return false;
      }
  return true;
}

// The whole of standard input; false with errno set when it cannot be read.
bool read_all(int fd, std::string *text) {
  char block[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n == 0) return true;
    // A signal that interrupts the read before any byte arrives is no error: the read is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text->append(block, static_cast<size_t>(n));
  }
}

// Standard input to standard output; no file is touched.
int format_stdin(const Options &o, const Streams &io) {
  std::string source, formatted;
  if (!read_all(io.in, &source)) {
    std::fprintf(io.err, "kiv fmt: -: %s\n", reason_of(errno).c_str());
    return 1;
  }
  if (const int error = format_text(source, o.mode, &formatted); error != 0) {
    std::fprintf(io.err, "kiv fmt: -: %s\n", reason_of(error).c_str());
    return 1;
  }
  switch (o.action) {
    case FormatAction::write:
      // Written even when nothing changed, since whoever reads the output expects the whole text.
      std::fwrite(formatted.data(), 1, formatted.size(), io.out);
      return 0;
    case FormatAction::check:
      if (formatted == source) return 0;
      std::fprintf(io.out, "-\n");
      return 1;
    case FormatAction::diff:
      if (formatted == source) return 0;
      const std::string diff = unified_diff(source, formatted, "-");
      std::fwrite(diff.data(), 1, diff.size(), io.out);
      return 1;
  }
  return 0;
}

// hardware_concurrency may return 0 when the number is unknown; at least one thread is asked for.
unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Prints what happened to each file in order; returns the exit status.
int report(const std::vector<std::string> &paths, const FmtRun &run, FormatAction action,
           const Streams &io) {
  int status = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Results are matched to paths by index, so both must keep the same order.
    const FormatResult &r = run.results[i];
    if (r.kind == FormatResult::failed) {
      std::fprintf(io.err, "kiv fmt: %s: %s\n", paths[i].c_str(), r.reason.c_str());
      status = 1;
    } else if (r.kind == FormatResult::changed && action != FormatAction::write) {
      if (action == FormatAction::check)
        std::fprintf(io.out, "%s\n", paths[i].c_str());
      else
        std::fwrite(r.diff.data(), 1, r.diff.size(), io.out);
      status = 1;
    }
  }
  return status;
}

int format_paths(const Options &o, const Streams &io) {
  // A path that cannot be searched sets status 1 but does not stop the run: the files found
  // elsewhere are still formatted.
  const SourceFiles found = find_source_files(o.paths);
  int status = 0;
  for (const SourceFiles::Error &e : found.errors) {
    std::fprintf(io.err, "kiv fmt: %s: %s\n", e.path.c_str(), reason_of(e.error).c_str());
    status = 1;
  }
  const FmtRun run =
      format_files(found.paths, o.mode, o.action, o.threads ? o.threads : default_threads());
  // An error of the run as a whole ends the command before report, so no result of a single file
  // is printed.
  if (run.error != 0) {
    std::fprintf(io.err, "kiv fmt: %s\n", reason_of(run.error).c_str());
    return 1;
  }
  // Or-ed in, so that a clean report does not erase the 1 set by a search error.
  status |= report(found.paths, run, o.action, io);
  if (run.signal != 0) {
    // The files done are reported; the signal then acts as it would have.
    std::fflush(io.out);
    // Both streams are flushed before the raise: a signal whose default action ends the process
    // would lose what is still buffered.
    std::fflush(io.err);
    signal(run.signal, SIG_DFL);
    raise(run.signal);
  }
  return status;
}

}  // namespace

int run_fmt(int argc, char **argv, const Streams &io) {
  Options o;
  const bool parsed = parse_options(argc, argv, &o, io.err);
  // A negative status means there is a command to run; anything else is the exit status already.
  if (const int status = usage_status(parsed, o.help, kUsage, io); status >= 0) return status;
  // parse_options has refused "-" beside other paths, so format_paths never receives it.
  if (o.paths.empty() || (o.paths.size() == 1 && o.paths[0] == "-")) return format_stdin(o, io);
  return format_paths(o, io);
}
