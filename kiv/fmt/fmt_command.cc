/*
 * Formats named files, walked directories or standard input, and turns what happened into messages
 * and an exit status. The command line becomes one Options value, whose combinations are checked
 * before any formatting. run_fmt then passes it to format_stdin, which handles one text in memory,
 * or to format_paths, which collects files, works out the settings of each and hands both lists to
 * format_files. Files, settings and results are paired by index, so the lists must stay in step.
 * Outcomes go through one FmtOutput, finished after the last of them.
 */
#include "fmt/fmt_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/nearest_name.h"
#include "common/quoted_name.h"
#include "common/reasons.h"
#include "common/record.h"
#include "common/standard_input.h"
#include "common/translation.h"
#include "common/usage.h"
#include "fmt/fmt_output.h"
#include "fmt/fmt_workers.h"
#include "fmt/format_cache.h"
#include "fmt/format_job.h"
#include "fmt/source_files.h"
#include "fmt/unified_diff.h"
#include "formatter/engine.h"
#include "project/ignore_rules.h"
#include "project/path_settings.h"
#include "text/thread_environment.h"

namespace {

constexpr char kCommand[] = "kiv fmt";  // the prefix of its messages

constexpr const char *kUsage = message_id(
    "Usage: kiv fmt [--aligned] [--check] [--diff] [-j N] [-v | -q] [--exclude GLOB]\n"
    "               [--color=QUAND] [--stdin-filename CHEMIN] [CHEMIN ...]\n"
    "               [--force-exclude] [--lines DEBUT:FIN ...] [--output-format=FORME]\n"
    "               [--no-cache]\n"
    "Reindente des sources Kiv comme kivfmt. Un CHEMIN est un fichier, ou un\n"
    "repertoire parcouru pour ses fichiers *.kiv (sans les noms commencant par\n"
    "un point, les liens symboliques, ce que git ignore, ce que --exclude nomme\n"
    "ni ce que .editorconfig marque ignore = true). Avec -, lit l'entree standard\n"
    "et ecrit le texte formate sur la sortie standard. .editorconfig donne\n"
    "insert_final_newline et kiv_aligned_comments de chaque fichier.\n"
    "  --aligned          aligne les commentaires de fin de lignes consecutives (kivfmt -kiva)\n"
    "  --check            n'ecrit rien ; affiche chaque fichier a reformater\n"
    "  --diff             n'ecrit rien ; affiche les changements en diff unifie\n"
    "  --color=QUAND      colore le diff : auto (un terminal, sans NO_COLOR), always, never\n"
    "  --exclude GLOB     saute dans les repertoires parcourus les chemins ou noms que GLOB "
    "designe\n"
    "                     (** y couvre des repertoires : **/gen est gen a toute profondeur)\n"
    "  --force-exclude    les fichiers nommes suivent aussi ces regles d'ignore (pour pre-commit)\n"
    "  --stdin-filename CHEMIN  l'entree standard a les reglages et le nom de CHEMIN\n"
    "  --lines DEBUT:FIN  ne formate que ces lignes (de 1, incluses ; repetable), d'un\n"
    "                     seul fichier ou de l'entree standard\n"
    "  --output-format=FORME  text (defaut), github (annotations de GitHub Actions)\n"
    "                     ou json (un document pour les scripts, voir kiv(1))\n"
    "  --no-cache         relit chaque fichier, sans le cache des fichiers deja formates\n"
    "                     ($XDG_CACHE_HOME/kiv, sinon ~/.cache/kiv)\n"
    "  -j N               formate N fichiers a la fois (defaut : un par processeur)\n"
    "  -v, --verbose      affiche chaque fichier reecrit et un bilan (sur la sortie d'erreur)\n"
    "  -q, --quiet        n'affiche que les erreurs (avec --check, --diff : le statut seul)\n"
    "  -h, --help         affiche cette aide\n"
    "Un repertoire ou rien n'est trouve est signale sur la sortie d'erreur (statut 0).\n"
    "Un fichier deja formate n'est pas reecrit. Avec --check ou --diff, l'entree\n"
    "standard se lit par - seulement. Statut : 0 fait ou rien a changer, 1 un\n"
    "fichier a reformater (--check, --diff), 2 une erreur (fichier illisible,\n"
    "configuration refusee, ecriture ou sortie en echec, memoire, usage), qui\n"
    "l'emporte sur 1.\n");

constexpr std::string_view kColors[] = {"auto", "always", "never"};
constexpr std::string_view kOutputFormats[] = {"text", "github", "json"};

// Every option the parser below takes: what an unknown one is compared
// with and what the shells complete. A constant, as nothing may be
// allocated before kiv's memory reserve.
constexpr OptionWords kOptions[] = {
    {"--aligned"},
    {"--check"},
    {"--diff"},
    {"--color", ValueKind::choice, kColors},
    {"--exclude", ValueKind::other},
    {"--stdin-filename", ValueKind::path},
    {"--lines", ValueKind::other},
    {"--output-format", ValueKind::choice, kOutputFormats},
    {"--no-cache"},
    {"-j", ValueKind::other},
    {"-v"},
    {"--verbose"},
    {"-q"},
    {"--quiet"},
    {"-h"},
    {"--help"},
};

// The match is exact, case included: "Always" is not a colour choice.
bool one_of(std::string_view value, std::span<const std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// quiet drops the changed names, the diffs and the notice about empty directories; verbose adds
// each rewritten name and the final tally.
enum class Verbosity { quiet, normal, verbose };

// The defaults describe a bare "kiv fmt": write, text output, every line. When parse_options
// returns false, the fields hold only what was read up to the mistake.
struct Options {
  bool aligned = false;
  bool force_exclude = false;  // named files obey the ignore rules too
  bool cache = true;           // files known formatted are not read again
  FormatAction action = FormatAction::write;
  bool list = false;     // print the name of each file that would change (--check)
  unsigned threads = 0;  // 0: one per processor
  bool help = false;
  Verbosity verbosity = Verbosity::normal;
  std::string color = "auto";
  std::vector<std::string> excludes;
  std::string stdin_filename;    // empty: standard input has no name
  std::vector<LineRange> lines;  // --lines; empty: every line
  OutputFormat output = OutputFormat::text;
  std::vector<std::string> paths;
};

// The value of option `name` at argv[*i], as "--name=VALUE" or "--name
// VALUE"; false when argv[*i] is another option. `*missing` is set when
// the value is absent.
bool option_value(const std::string &a, const std::string &name, int *i, int argc, char **argv,
                  std::string *value, bool *missing) {
  // "--exclude=gen" gives "gen". "--exclude=" gives an empty value with *missing still false,
  // which is why callers that need some text test both.
  if (a.rfind(name + "=", 0) == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  if (a != name) return false;
  *missing = *i + 1 >= argc;
  // Moving *i onto the value keeps the caller's loop from reading it again as an option. The value
  // is taken as it stands, even when it begins with '-'.
  if (!*missing) *value = argv[++*i];
  return true;
}

// A count of threads from 1 to 1024; 0 for anything else.
unsigned thread_count(const char *text) {
  // Each check covers a case strtol does not refuse by itself: errno a number too large for long,
  // *text an empty string, *end trailing characters as in "4x". A leading plus sign passes, so
  // "+4" gives 4.
  char *end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  return errno == 0 && *text != '\0' && *end == '\0' && n >= 1 && n <= 1024
             ? static_cast<unsigned>(n)
             : 0;
}

// "START:END", two line numbers from 1 with START <= END, into *range.
bool line_range(const std::string &text, LineRange *range) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string first = text.substr(0, colon), last = text.substr(colon + 1);
  const auto number = [](const std::string &digits, size_t *n) {
    // The digits test comes before stoul, which would accept a sign and throw on a text without
    // digits. Ten digits reach 9999999999 at most, which a 64-bit unsigned long holds.
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *n = std::stoul(digits);
    return *n >= 1;
  };
  // "3:7" gives 3 and 7, and "5:5" a single line; "7:3", "0:4", "3:" and "1:2:3" are refused.
  // *range may be partly written on refusal, so it is to be used only on true.
  return number(first, &range->first) && number(last, &range->last) && range->first <= range->last;
}

// Whether `path` names a directory (a link followed, as the walk does).
bool is_directory(const std::string &path) {
  // A path that stat cannot read answers false, so a missing file given with --lines passes
  // parse_options and is left to the steps that follow.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// No path and a lone "-" mean the same, even when the "-" comes after "--".
bool reads_stdin(const Options &o) {
  return o.paths.empty() || (o.paths.size() == 1 && o.paths[0] == "-");
}

// Reads the command line; false (with a message) when it is wrong.
bool parse_options(int argc, char **argv, Options *o, FILE *err) {
  // These are gathered first and settled after the loop, so that the order of the options makes no
  // difference.
  bool check = false, diff = false, options_ended = false, quiet = false, verbose = false;
  std::string value;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    bool missing = false;
    // Cleared for each word, so that an absent value reads as an empty one: --lines,
    // --output-format and --color look at the value alone and refuse it, without testing
    // `missing`.
    value.clear();
    // Paths come first, so after "--" a word such as "--check" is a path. An empty argument counts
    // as a path too.
    if (options_ended || a == "-" || a.empty() || a[0] != '-') {
      o->paths.push_back(a);
    } else if (a == "--") {
      options_ended = true;
    } else if (a == "--aligned") {
      o->aligned = true;
    } else if (a == "--force-exclude") {
      o->force_exclude = true;
    } else if (a == "--no-cache") {
      o->cache = false;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--diff") {
      diff = true;
    } else if (a == "-h" || a == "--help") {
      o->help = true;
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (option_value(a, "--exclude", &i, argc, argv, &value, &missing)) {
      if (missing || value.empty()) {
        print_message(err, kCommand, translated("--exclude attend un GLOB"));
        return false;
      }
      o->excludes.push_back(value);
    } else if (option_value(a, "--stdin-filename", &i, argc, argv, &value, &missing)) {
      if (missing || value.empty()) {
        print_message(err, kCommand, translated("--stdin-filename attend un CHEMIN"));
        return false;
      }
      o->stdin_filename = value;
    } else if (option_value(a, "--lines", &i, argc, argv, &value, &missing)) {
      LineRange range;
      if (!line_range(value, &range)) {
        print_message(err, kCommand,
                      translated_with("--lines attend DEBUT:FIN, des lignes de 1 avec DEBUT <= "
                                      "FIN, pas %s",
                                      {echoed_argument(value)}));
        return false;
      }
      o->lines.push_back(range);
    } else if (option_value(a, "--output-format", &i, argc, argv, &value, &missing)) {
      if (!one_of(value, kOutputFormats)) {
        print_message(err, kCommand,
                      translated_with("--output-format attend text, github ou json, pas %s",
                                      {echoed_argument(value)}));
        return false;
      }
      o->output = value == "json"     ? OutputFormat::json
                  : value == "github" ? OutputFormat::github
                                      : OutputFormat::text;
    } else if (option_value(a, "--color", &i, argc, argv, &value, &missing)) {
      if (!one_of(value, kColors)) {
        print_message(err, kCommand,
                      translated_with("--color attend auto, always ou never, pas %s",
                                      {echoed_argument(value)}));
        return false;
      }
      o->color = value;
    } else if (a == "-j" || a.rfind("-j", 0) == 0) {
      // Takes "-j 4" and "-j4" alike. As the last word, "-j" gives an empty text, which
      // thread_count turns into 0; "-j=4" arrives as "=4" and is refused as well.
      const char *n = a == "-j" ? (i + 1 < argc ? argv[++i] : "") : argv[i] + 2;
      if ((o->threads = thread_count(n)) == 0) {
        print_message(
            err, kCommand,
            translated_with("-j attend un nombre de 1 a 1024, pas %s", {echoed_argument(n)}));
        return false;
      }
    } else {
      // Short options are not bundled, so "-qv" ends here as one unknown name, as does a flag
      // given a value, such as "--check=1".
      std::vector<std::string_view> names;
      for (const OptionWords &w : kOptions) names.push_back(w.name);
      print_message(
          err, kCommand,
          translated_with("option inconnue %s", {echoed_argument(a)}) + suggestion(a, names));
      return false;
    }
  }
  if (quiet && verbose) {
    print_message(err, kCommand, translated("-q et -v s'excluent"));
    return false;
  }
  o->verbosity = quiet ? Verbosity::quiet : verbose ? Verbosity::verbose : Verbosity::normal;
  // --diff wins over --check for the action, while `list` remembers --check by itself: given both,
  // a changed file has its name printed and then its diff.
  o->action = diff ? FormatAction::diff : check ? FormatAction::check : FormatAction::write;
  o->list = check;
  // format_paths has no case for standard input, so "-" must stand alone; this is also what lets
  // reads_stdin look at paths[0] only.
  if (o->paths.size() > 1)
    for (const std::string &p : o->paths)
      if (p == "-") {
        print_message(err, kCommand,
                      translated("- (l'entree standard) ne se combine pas avec d'autres chemins"));
        return false;
      }
  // A CI script that forgets its PATHs must not pass on an empty input.
  if (o->action != FormatAction::write && o->paths.empty() && !o->help) {
    print_message(err, kCommand,
                  translated("--check et --diff attendent un CHEMIN (- pour l'entree standard)"));
    return false;
  }
  // Line numbers name the lines of one text.
  if (!o->lines.empty() && !reads_stdin(*o) && (o->paths.size() > 1 || is_directory(o->paths[0]))) {
    // The test above may read paths[0] because an empty list makes reads_stdin true and ends it
    // sooner.
    print_message(err, kCommand,
                  translated("--lines ne vaut que pour un seul fichier ou l'entree standard"));
    return false;
  }
  // Standard output holds the formatted text there.
  if (o->output != OutputFormat::text && o->action == FormatAction::write && reads_stdin(*o)) {
    print_message(
        err, kCommand,
        translated("--output-format github ou json ne se combine pas avec l'entree standard "
                   "formatee sur la sortie standard (sans --check ni --diff)"));
    return false;
  }
  // Only format_stdin uses this name; beside real paths it would be dropped without a word.
  if (!o->stdin_filename.empty() && !reads_stdin(*o)) {
    print_message(err, kCommand,
                  translated("--stdin-filename ne vaut que pour l'entree standard (-)"));
    return false;
  }
  return true;
}

// An explicit --color wins over both NO_COLOR and the terminal test. Under auto, a NO_COLOR set to
// nothing counts as unset, and a stream without a descriptor, for which fileno gives -1, gets no
// colour.
bool colored(const Options &o, const Streams &io) {
  if (o.color != "auto") return o.color == "always";
  const char *no_color = std::getenv("NO_COLOR");
  const int out = fileno(io.out);
  return (no_color == nullptr || *no_color == '\0') && out >= 0 && isatty(out);
}

// What --check and --diff print of a file that would change.
void show_change(const Options &o, const std::string &path, const std::string &diff,
                 FmtOutput &output, const Streams &io) {
  // Comes before the early returns, so that `output` learns of the change in quiet and JSON runs
  // too. It gets the diff without colours.
  output.outcome(path, FileStatus::changed, diff);
  if (o.verbosity == Verbosity::quiet || o.output == OutputFormat::json) return;
  if (o.list && o.output == OutputFormat::text)
    std::fprintf(io.out, "%s\n", quoted_name(path).c_str());
  // The github format leaves out the bare name above, yet with --diff the diff itself is still
  // printed.
  if (o.action != FormatAction::diff) return;
  const std::string shown = colored(o, io) ? colored_diff(diff) : diff;
  std::fwrite(shown.data(), 1, shown.size(), io.out);
}

// The settings standard input takes from the path that --stdin-filename
// gives it (the defaults without one); false (with the messages) when
// they cannot be read.
bool stdin_settings(const Options &o, PathSettings *settings, FmtOutput &output) {
  IgnoreRules rules(o.excludes);
  std::vector<IgnoreRules::Error> faults;
  if (path_settings(rules, o.stdin_filename, PathRole::alone, o.aligned, settings, &faults))
    return true;
  // Each fault is told separately; format_stdin then stops with a failed status and writes no
  // text.
  for (const IgnoreRules::Error &e : faults) output.failure(e.path, e.reason);
  return false;
}

// Standard input to standard output; no file is touched. A name that the
// ignore rules skip gets its text back unchanged, so that an editor
// formatting on save leaves such a file as it is.
int format_stdin(const Options &o, FmtOutput &output, const Streams &io) {
  const std::string name = o.stdin_filename.empty() ? "-" : o.stdin_filename;
  struct env *const e = thread_environment();
  Record source(e), formatted(e);
  // The text is read before the settings because an ignored one must still be written back. errno
  // is used at once: read_whole_input leaves EFBIG there for a text over the limit and ENOMEM for
  // want of room.
  if (!read_whole_input(e, io.in, KIVFMT_MAX_SOURCE, source.get())) {
    output.failure(name, reason_of(errno));
    return kStatusFailed;
  }
  PathSettings settings;
  if (!stdin_settings(o, &settings, output)) return kStatusFailed;
  // --lines comes from the command line and not from the path, so it is added once the path's
  // settings are known.
  settings.format.lines = o.lines;
  if (settings.ignored) {
    // With --check or --diff there is no text to give back, and the ignored outcome alone is told,
    // with status 0.
    if (o.action == FormatAction::write)
      std::fwrite(source.view().data(), 1, source.view().size(), io.out);
    output.outcome(name, FileStatus::ignored, "");
    return kStatusDone;
  }
  const FormatResult r =
      format_read(e, source.get(), name, settings.format, o.action, formatted.get());
  if (r.kind == FormatResult::failed) {
    // A failure without a reason is told as lack of memory; report() follows the same rule.
    output.failure(name, r.reason.empty() ? reason_of(ENOMEM) : r.reason);
    return kStatusFailed;
  }
  // Warnings are advice: -q, which shows errors only, leaves them out.
  output.warnings(name, r.warnings);
  if (o.action == FormatAction::write) {
    // Written whether or not formatting changed anything: whoever pipes a text through replaces it
    // with what comes out, and silence would leave them an empty one.
    std::fwrite(formatted.view().data(), 1, formatted.view().size(), io.out);
    return kStatusDone;
  }
  if (r.kind == FormatResult::unchanged) {
    output.outcome(name, FileStatus::unchanged, "");
    return kStatusDone;
  }
  show_change(o, name, r.diff, output, io);
  return kStatusWouldChange;
}

// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Counts files only. `failed` includes files whose settings could not be read, which never reach
// report(); errors of the walk itself change the status but are not counted here.
struct Tally {
  size_t changed = 0, unchanged = 0, failed = 0;
};

// Prints what happened to each file in order, counting it in `tally`;
// returns the exit status.
int report(const std::vector<SourceFile> &files, const FmtRun &run, const Options &o, Tally *tally,
           FmtOutput &output, const Streams &io) {
  // run.results needs one entry for each file, in the order of `files`: messages follow that
  // order, however many threads did the work.
  int status = kStatusDone;
  for (size_t i = 0; i < files.size(); ++i) {
    const FormatResult &r = run.results[i];
    output.warnings(files[i].path, r.warnings);
    if (r.kind == FormatResult::failed) {
      const std::string reason = r.reason.empty() ? reason_of(ENOMEM) : r.reason;
      output.failure(files[i].path, reason);
      ++tally->failed;
      status = kStatusFailed;
    } else if (r.kind == FormatResult::unchanged) {
      output.outcome(files[i].path, FileStatus::unchanged, "");
      ++tally->unchanged;
    } else if (o.action == FormatAction::write) {
      // In write mode a changed file is a success, so the status stays as it was; only --check and
      // --diff report it through the status.
      if (o.verbosity == Verbosity::verbose)
        std::fputs(translated_with("reecrit %s\n", {quoted_name(files[i].path)}).c_str(), io.err);
      output.outcome(files[i].path, FileStatus::formatted, "");
      ++tally->changed;
    } else {
      show_change(o, files[i].path, r.diff, output, io);
      ++tally->changed;
      // Combined rather than assigned, so that a file to reformat does not hide an earlier
      // failure: 2 followed by 1 stays 2.
      status = worse_status(status, kStatusWouldChange);
    }
  }
  return status;
}

// The files found formatted, for the runs to come. The cache only spares
// work: when it cannot be kept, the run has lost nothing it told.
void remember_formatted(const FmtRun &run, const std::vector<FormatSettings> &settings,
                        FormatCache *cache) {
  try {
    // Results without a stamp are passed over. A stamp is kept with the settings that went with it
    // and with the warnings, since a later run that does not read the file again could not work
    // them out.
    for (size_t i = 0; i < run.results.size(); ++i)
      if (const FormatResult &r = run.results[i]; r.formatted_stamp)
        cache->keep(*r.formatted_stamp, settings[i], r.warnings);
  } catch (const std::bad_alloc &) {
    // Nothing is saved in this case, not even the entries already kept.
    return;
  }
  (void)cache->save();
}

void print_tally(const Tally &t, FormatAction action, const Streams &io) {
  // On standard error, so that the tally stays out of the names, diffs or JSON on standard output.
  print_message(io.err, kCommand,
                translated_with(action == FormatAction::write
                                    ? message_id("%s reecrit(s), %s inchange(s), %s en erreur")
                                    : message_id("%s a reformater, %s inchange(s), %s en erreur"),
                                {std::to_string(t.changed), std::to_string(t.unchanged),
                                 std::to_string(t.failed)}));
}

int format_paths(const Options &o, FmtOutput &output, const Streams &io) {
  // The walk's callback uses this object by reference, and path_settings uses it again below. Its
  // errors() are read after the walk, once the callback has been through the directories.
  IgnoreRules rules(o.excludes);
  SourceFiles found = find_source_files(
      o.paths, [&rules](const std::string &root, const std::string &relative, bool directory) {
        return rules.skips(root, relative, directory);
      });
  // Errors from here on raise the status without ending the run: with one unreadable directory
  // among three, the files of the other two are still formatted and the command returns 2.
  int status = kStatusDone;
  for (const SourceFiles::Error &e : found.errors) {
    output.failure(e.path, reason_of(e.error));
    status = kStatusFailed;
  }
  for (const IgnoreRules::Error &e : rules.errors()) {
    output.failure(e.path, e.reason);
    status = kStatusFailed;
  }
  // Told for information; the status is left alone.
  for (const std::string &left : found.left_by_cut_writes) output.left_by_cut_write(left);
  // A walk that failed somewhere has said why it may have found nothing.
  if (o.verbosity != Verbosity::quiet && status == 0)
    for (const std::string &dir : found.empty_directories)
      print_message(io.err, kCommand,
                    translated_with("aucun fichier .kiv trouve dans %s", {quoted_name(dir)}));
  Tally tally;
  std::vector<SourceFile> files;
  std::vector<FormatSettings> settings;
  std::vector<IgnoreRules::Error> faults;
  for (SourceFile &file : found.files) {
    PathSettings s;
    // A nonzero root marks a file met in a walk. With root 0 the file was named by the user, and
    // --force-exclude decides whether the ignore rules bind it.
    const PathRole role = file.root != 0    ? PathRole::walked
                          : o.force_exclude ? PathRole::forced
                                            : PathRole::named;
    if (!path_settings(rules, file.path, role, o.aligned, &s, &faults)) {
      for (const IgnoreRules::Error &e : faults) output.failure(e.path, e.reason);
      // Counted here because the file is left out of `files`, so report() will not see it. The
      // remaining files go on.
      ++tally.failed;
      status = kStatusFailed;
      continue;
    }
    // Left alone without a word, as a walk leaves it: a hook names every
    // staged file, ignored ones too.
    if (s.ignored) continue;
    // Both lists grow together, or later files would be formatted under another's settings. The
    // move comes last of what needs file.path. Every file may take o.lines, as parse_options
    // allows --lines for a single file only.
    files.push_back(std::move(file));
    s.format.lines = o.lines;
    settings.push_back(s.format);
  }
  // --no-cache gives a cache opened on no folder, which the steps below handle in the same way.
  FormatCache cache = o.cache ? FormatCache::open(cache_folder(), cache_version()) : FormatCache();
  const FmtRun run =
      format_files(files, settings, o.action, o.threads ? o.threads : default_threads(), cache);
  // An error of the run as a whole: no file is reported and nothing is remembered.
  if (run.error != 0) {
    output.run_failure(reason_of(run.error));
    return kStatusFailed;
  }
  // Before the report and the signal below, so that an interrupted run still keeps the files it
  // found formatted.
  remember_formatted(run, settings, &cache);
  // Merged with the status so far, so that a failure in the walk or the settings outlasts a clean
  // report.
  status = worse_status(status, report(files, run, o, &tally, output, io));
  if (run.signal != 0) {
    // The files done are reported; the signal then acts as it would have.
    output.finish();
    // A signal's default action ends the process without flushing stdio, so what is still buffered
    // would be lost.
    std::fflush(io.out);
    std::fflush(io.err);
    // The default action is put back first, so that the parent process sees a death by this signal
    // and not an ordinary exit.
    signal(run.signal, SIG_DFL);
    raise(run.signal);
  }
  if (o.verbosity == Verbosity::verbose) print_tally(tally, o.action, io);
  return status;
}

}  // namespace

CommandWords fmt_words() { return {"fmt", kOptions, {}, true}; }

int run_fmt(int argc, char **argv, const Streams &io) {
  Options o;
  // parse_options prints its own message when it refuses, so nothing is added here.
  bool parsed = parse_options(argc, argv, &o, io.err);
  if (parsed && !o.help && o.paths.empty() && isatty(io.in)) {
    // Waiting on the keyboard would look like a hang.
    print_message(io.err, kCommand,
                  translated("aucun CHEMIN, et l'entree standard est un terminal "
                             "(kiv fmt . formate le repertoire courant)"));
    // Handled from here on as a command line that was refused.
    parsed = false;
  }
  // Zero or more ends the command, for help as for a wrong command line; below zero the options
  // are good to use.
  if (const int status = usage_hint_status(parsed, o.help, kUsage, kCommand, io); status >= 0)
    return status;
  FmtOutput output(o.output, o.verbosity == Verbosity::quiet, io);
  const int status = reads_stdin(o) ? format_stdin(o, output, io) : format_paths(o, output, io);
  // Both ways come back here, failures included, so the output is closed off in each case.
  // format_paths does the same itself before it raises a signal.
  output.finish();
  return status;
}
