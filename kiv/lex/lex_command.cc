#include "lex/lex_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/exit_status.h"
#include "common/lines.h"
#include "common/messages.h"
#include "common/nearest_name.h"
#include "common/quoted_name.h"
#include "common/reasons.h"
#include "common/record.h"
#include "common/standard_input.h"
#include "common/translation.h"
#include "common/usage.h"
#include "lex/rg_function_text.h"
#include "lexgen/rule_file.h"
#include "text/rule_diagnostics.h"
#include "text/thread_environment.h"

namespace {

constexpr char kCommand[] = "kiv lex";  // the prefix of its messages

// What a usage error about the option `a` ends with: the option it may
// have meant, unless it is one whose value is missing.
std::string nearest_option(std::string_view a) {
  std::vector<std::string_view> names;
  for (const OptionWords &w : lex_words().options) names.push_back(w.name);
  return std::find(names.begin(), names.end(), a) != names.end() ? "" : suggestion(a, names);
}

constexpr const char *kUsage = message_id(
    "Usage: kiv lex [--c | --h] [-o FICHIER] REGLES\n"
    "Compile un fichier de regles lexicales comme kivlex et affiche son resultat,\n"
    "son code C et son texte d'en-tete. Une erreur s'affiche sur la sortie\n"
    "d'erreur sous la forme REGLES:LIGNE:COLONNE: message, suivie de la ligne et\n"
    "d'un ^ sous la colonne ; le message finit par le statut de l'analyse\n"
    "(statut N, de 1 a 15).\n"
    "REGLES - lit l'entree standard.\n"
    "  --c         seulement le code C, un fichier complet qui se compile avec libkiv\n"
    "  --h         seulement le texte d'en-tete, en chaine C pour ajouter_regles_lex\n"
    "  -o FICHIER  ecrit la sortie dans FICHIER au lieu de la sortie standard (- : elle)\n"
    "  -h, --help  affiche cette aide\n"
    "  --          la suite n'est plus une option\n"
    "Statut : 0 regles compilees, 2 une erreur (regles refusees, fichier illisible,\n"
    "ecriture ou sortie en echec, memoire, usage).\n");

enum class Output { all, c_file, header };

struct Options {
  Output output = Output::all;
  const char *out_path = nullptr;  // null: standard output
  const char *rules = nullptr;     // "-": standard input
  bool help = false;
};

bool rules_from_stdin(const Options &o) { return std::strcmp(o.rules, "-") == 0; }

bool parse_options(int argc, char **argv, Options *o, FILE *err) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (options && std::strcmp(a, "--") == 0) {
      options = false;
    } else if (options && std::strcmp(a, "--c") == 0) {
      o->output = Output::c_file;
    } else if (options && std::strcmp(a, "--h") == 0) {
      o->output = Output::header;
    } else if (options && std::strcmp(a, "-o") == 0 && i + 1 < argc) {
      ++i;
      o->out_path = std::strcmp(argv[i], "-") == 0 ? nullptr : argv[i];
    } else if (options && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
      o->help = true;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      print_message(err, kCommand,
                    translated_with("option inconnue ou incomplete %s", {echoed_argument(a)}) +
                        nearest_option(a));
      return false;
    } else if (o->rules != nullptr) {
      print_message(err, kCommand, translated("un seul fichier de regles"));
      return false;
    } else {
      o->rules = a;
    }
  }
  if (o->rules == nullptr && !o->help) {
    print_message(err, kCommand, translated("fichier de regles manquant"));
    return false;
  }
  return true;
}

// A byte of an echoed rule line as the terminal should see it: control
// bytes (a tab aside) and DEL written \xHH, so that a rule file cannot move
// the cursor, clear the screen or forge a line of the report.
std::string visible_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (c == '\t' || (b >= 32 && b != 127)) return std::string(1, c);
  static const char kHex[] = "0123456789abcdef";
  return {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
}

// At most this many bytes of a rule line are shown on each side of the
// caret: a line of any length prints as one short line.
constexpr size_t kShownAround = 60;

// "PATH:LINE:COL: message (statut S)", the line (a window of it around the
// column when it is long, cut ends marked "..."), and a caret under the
// column, from the parse result's last line ("ligne L, colonne C: message")
// and the parser's status S, which the exit status no longer carries.
void print_parse_error(const char *path, std::string_view source, std::string_view result,
                       int status, FILE *err) {
  const RuleError e = rule_error_of(result, status);
  const std::string name = quoted_name(path);
  const std::string told = translated_with("%s (statut %s)", {e.message, std::to_string(status)});
  if (e.line == 0) {
    std::fprintf(err, "%s: %s\n", name.c_str(), told.c_str());
    return;
  }
  const int line = e.line, column = e.column;
  std::fprintf(err, "%s:%d:%d: %s\n", name.c_str(), line, column, told.c_str());
  const std::vector<std::string_view> lines = feed_lines(source);
  if (line < 1 || static_cast<size_t>(line) > lines.size()) return;
  const std::string_view text = without_feed(lines[static_cast<size_t>(line - 1)]);
  const size_t at = std::min(static_cast<size_t>(std::max(column, 1) - 1), text.size());
  const size_t from = at > kShownAround ? at - kShownAround : 0;
  const size_t to = std::min(text.size(), at + kShownAround);
  std::string shown = from > 0 ? "..." : "";
  std::string caret(shown.size(), ' ');
  for (size_t i = from; i < to; ++i) {
    const std::string byte = visible_byte(text[i]);
    shown += byte;
    if (i < at) caret += byte == "\t" ? byte : std::string(byte.size(), ' ');
  }
  if (to < text.size()) shown += "...";
  std::fprintf(err, "%s\n%s^\n", shown.c_str(), caret.c_str());
}

// Writes `text` through `fd` whole; false with errno set.
bool write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `text` through the -o path when it names a pipe, a terminal or
// another file that is not a regular one (/dev/stdout), as it is: such a
// file cannot be replaced. Returns kStatusFailed (reported) or kStatusDone,
// or -1 when the path turned out to be a regular file or a directory: the
// caller takes it.
int emit_through(const Options &o, std::string_view text, const Streams &io) {
  const int fd = open(o.out_path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    close(fd);
    return -1;
  }
  bool written = fd >= 0 && write_whole(fd, text);
  int error = errno;
  if (fd >= 0 && close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return kStatusDone;
  print_file_message(io.err, kCommand, o.out_path, reason_of(error));
  return kStatusFailed;
}

// Writes `text` to standard output, or to the -o path: a regular file, or a
// new one, is replaced through dynWrite, which keeps the old bytes when it
// fails.
int emit(struct env *e, const Options &o, const std::string &text, const Streams &io) {
  if (o.out_path == nullptr) {
    std::fwrite(text.data(), 1, text.size(), io.out);  // checked as the command ends
    return kStatusDone;
  }
  struct stat st, rules;
  const bool exists = stat(o.out_path, &st) == 0;
  // A slip of the command line must not put the output over its own source.
  const bool rules_known =
      rules_from_stdin(o) ? fstat(io.in, &rules) == 0 : stat(o.rules, &rules) == 0;
  if (exists && S_ISREG(st.st_mode) && rules_known && st.st_dev == rules.st_dev &&
      st.st_ino == rules.st_ino) {
    print_file_message(io.err, kCommand, o.out_path,
                       translated("c'est le fichier de regles lui-meme"));
    return kStatusFailed;
  }
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    if (const int status = emit_through(o, text, io); status >= 0) return status;
  Record out(e);
  if (dynLet(e, out.get(), text.data(), static_cast<int32_t>(text.size())) != 0)
    errno = ENOMEM;
  else if (dynWrite(e, out.get(), o.out_path) == 0)
    return kStatusDone;
  const int error = errno;
  print_file_message(io.err, kCommand, o.out_path, reason_of(error));
  return kStatusFailed;
}

// The rule file, or standard input for "-", into `source`; false with
// errno set, EFBIG when it holds more than a record can be given at once
// (a regular file is refused unread).
bool read_rules(struct env *e, const Options &o, const Streams &io, dyn *source) {
  if (rules_from_stdin(o)) return read_whole_input(e, io.in, INT32_MAX, source);
  struct stat st;
  if (stat(o.rules, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > INT32_MAX)
    return errno = EFBIG, false;
  if (dynRead(e, source, o.rules) != 0) return false;
  if (source->len > INT32_MAX) return errno = EFBIG, false;
  return true;
}

int compile(const Options &o, const Streams &io) {
  struct env *const e = thread_environment();
  RuleFile rf(kLongestRuleLine);
  if (!read_rules(e, o, io, rf.source())) {
    const int error = errno;
    print_file_message(io.err, kCommand, o.rules, reason_of(error));
    return kStatusFailed;
  }
  const std::string text = rule_text({rf.source()->data, static_cast<size_t>(rf.source()->len)});
  if (dynLet(e, rf.source(), text.data(), static_cast<int32_t>(text.size())) != 0) {
    print_file_message(io.err, kCommand, o.rules, reason_of(ENOMEM));
    return kStatusFailed;
  }
  const RuleFile::Step parsed = rf.parse();
  // A rule set that cannot be loaded for want of memory says so.
  if (parsed == RuleFile::Step::rules_out_of_memory) {
    print_file_message(io.err, kCommand, o.rules, reason_of(ENOMEM));
    return kStatusFailed;
  }
  if (parsed == RuleFile::Step::rules_unavailable) {
    print_message(io.err, kCommand, translated("le jeu de regles \"lexlex\" ne se charge pas"));
    return kStatusFailed;
  }
  if (parsed == RuleFile::Step::done && rf.parse_status() != 0) {
    print_parse_error(o.rules, text, rf.result(), rf.parse_status(), io.err);
    return kStatusFailed;
  }
  const std::string result(rf.result());
  int generated = 0;
  if (parsed == RuleFile::Step::out_of_memory ||
      rf.generate(&generated) == RuleFile::Step::out_of_memory) {
    print_file_message(io.err, kCommand, o.rules, reason_of(ENOMEM));
    return kStatusFailed;
  }
  switch (o.output) {
    case Output::c_file:
      if (const std::string_view member = reserved_member(rf.result()); !member.empty()) {
        print_file_message(io.err, kCommand, o.rules,
                           translated_with("la classe '%s' porte un mot reserve du C", {member}));
        return kStatusFailed;
      }
      return emit(e, o, complete_c_file(rf.result(), o.rules), io);
    case Output::header:
      return emit(e, o, header_literal(rf.header()), io);
    case Output::all:
      break;
  }
  return emit(e, o,
              "Resultat (ret=0):\n" + result + "\n\nCode C genere : \n" + std::string(rf.result()) +
                  "\n\nCode H genere : \n" + std::string(rf.header()) + "\n",
              io);
}

}  // namespace

namespace {

// `text` as it may stand inside a C comment: a "*/" in it (a file name can
// hold one) would end the comment and make the rest of the text code, and
// a "/*" draws a warning. A backslash parts each pair.
std::string comment_text(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    out += text[at];
    const std::string_view pair = text.substr(at, 2);
    if (pair == "*/" || pair == "/*") out += '\\';
  }
  return out;
}

}  // namespace

std::string complete_c_file(std::string_view generated, std::string_view rules_path) {
  std::string list, members, initialisers;
  bool in_list = true;
  for (std::string_view line : feed_lines(generated)) {
    line = without_feed(line);
    if (line.empty()) {
      in_list = false;
    } else if (in_list) {
      list += " *   " + std::string(line) + "\n";
    } else {
      std::string &part = line.rfind("ent16 ", 0) == 0 ? members : initialisers;
      part += "  " + std::string(line) + "\n";
    }
  }
  return "/* Token-class codes of the rules " + comment_text(rules_path) +
         ", made by kiv lex.\n * Classes and codes:\n" + list + " */\n#include <kiv.h>\n\n" +
         "struct classes_lex {\n" + members + "};\n\nstruct classes_lex r;\n\n" + kRgFunction +
         "\n/* Fills r from a rules record that lire_regles_lex loaded. */\n"
         "void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp) {\n" +
         initialisers + "}\n";
}

std::string_view reserved_member(std::string_view generated) {
  static const std::string_view kKeywords[] = {
      "auto",           "break",        "case",     "char",    "const",    "continue",
      "default",        "do",           "double",   "else",    "enum",     "extern",
      "float",          "for",          "goto",     "if",      "inline",   "int",
      "long",           "register",     "restrict", "return",  "short",    "signed",
      "sizeof",         "static",       "struct",   "switch",  "typedef",  "union",
      "unsigned",       "void",         "volatile", "while",   "_Bool",    "_Complex",
      "_Imaginary",     "_Alignas",     "_Alignof", "_Atomic", "_Generic", "_Noreturn",
      "_Static_assert", "_Thread_local"};
  for (std::string_view line : feed_lines(generated)) {
    line = without_feed(line);
    if (line.rfind("ent16 ", 0) != 0) continue;
    line.remove_prefix(6);
    if (!line.empty() && line.back() == ';') line.remove_suffix(1);
    for (size_t at = 0; at <= line.size();) {
      const size_t comma = std::min(line.find(',', at), line.size());
      const std::string_view member = line.substr(at, comma - at);
      for (std::string_view k : kKeywords)
        if (member == k) return member;
      at = comma + 1;
    }
  }
  return {};
}

std::string header_literal(std::string_view header) {
  std::string literal = "\"";
  for (char c : header) {
    if (c == '"') literal += '\\';
    literal += c;
  }
  return literal + "\"\n";
}

CommandWords lex_words() {
  // The options parse_options takes.
  static constexpr OptionWords kOptions[] = {{"--c"}, {"--h"},    {"-o", ValueKind::path},
                                             {"-h"},  {"--help"}, {"--"}};
  return {"lex", kOptions, {}, true};
}

int run_lex(int argc, char **argv, const Streams &io) {
  Options o;
  const bool parsed = parse_options(argc, argv, &o, io.err);
  if (const int status = usage_status(parsed, o.help, kUsage, io); status >= 0) return status;
  return compile(o, io);
}
