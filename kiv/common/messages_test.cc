// The lines kiv's commands tell on standard error with, and the arguments
// their usage errors echo: one that would drive the terminal or forge a line
// prints as a shell reads it back, any other exactly as it always did,
// between single quotes.
#include "common/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kiv_test_support.h"

namespace {

struct Hostile {
  std::string argument, echoed;
};

// Each starts with '-', but the empty one, so that every command takes it
// for an option.
const Hostile kArguments[] = {
    {"--\033[2J", "'--'$'\\033''[2J'"},                        // clears the screen
    {"-\033]0;owned\a", "'-'$'\\033'']0;owned'$'\\a'"},        // retitles the terminal
    {"--x\nkiv fmt: forged", "'--x'$'\\n''kiv fmt: forged'"},  // forges a line
    {"--\r", "'--'$'\\r'"},
    {"--\x7f", "'--'$'\\177'"},
    {"--it's", "'--it'\\''s'"},
    {"--'", "'--'\\'''"},
    // Neither a double quote nor a backslash ends single quotes: as before.
    {"--say=\"hi\"", "'--say=\"hi\"'"},
    {"--a\\nb", "'--a\\nb'"},
    {"", "''"},
    {"--foo", "'--foo'"},
    {"-x y", "'-x y'"},
    {"--\xc3\xa9t\xc3\xa9", "'--\xc3\xa9t\xc3\xa9'"},
};

}  // namespace

// Every usage error of every command that names an argument, with each
// argument of the table: the whole of standard error, byte for byte.
TEST(EchoedArgument, UsageErrorsEchoArgumentsQuoted) {
  const std::string kiv_usage = kiv_test::run_kiv({"--help"}).out,
                    lex_usage = kiv_test::run_kiv({"lex", "--help"}).out,
                    conv_usage = kiv_test::run_kiv({"conv", "--help"}).out,
                    lsp_usage = kiv_test::run_kiv({"lsp", "--help"}).out,
                    fmt_hint = "Aide : kiv fmt --help\n";
  ASSERT_FALSE(kiv_usage.empty() || lex_usage.empty() || conv_usage.empty() || lsp_usage.empty());
  const struct {
    std::vector<std::string> before;  // the arguments before the echoed one
    std::string line;                 // the message up to the echoed argument; "": none
    std::string after;                // what standard error holds after that line
    bool options_only;                // only an argument that starts with '-' gets there
  } errors[] = {
      {{}, "kiv: commande inconnue ", kiv_usage, false},
      {{"fmt"}, "kiv fmt: option inconnue ", fmt_hint, true},
      {{"fmt", "--color"}, "kiv fmt: --color attend auto, always ou never, pas ", fmt_hint, false},
      {{"fmt", "-j"}, "kiv fmt: -j attend un nombre de 1 a 1024, pas ", fmt_hint, false},
      {{"fmt", "--lines"},
       "kiv fmt: --lines attend DEBUT:FIN, des lignes de 1 avec DEBUT <= FIN, pas ",
       fmt_hint,
       false},
      {{"fmt", "--output-format"},
       "kiv fmt: --output-format attend text, github ou json, pas ",
       fmt_hint,
       false},
      {{"lex"}, "kiv lex: option inconnue ou incomplete ", lex_usage, true},
      {{"lsp"}, "kiv lsp: argument inconnu ", lsp_usage, false},
      // conv names no argument: its usage alone, with nothing of the argument.
      {{"conv"}, "", conv_usage, false},
  };
  for (const auto &e : errors) {
    for (const Hostile &h : kArguments) {
      if (e.options_only && h.argument.rfind('-', 0) != 0) continue;
      std::vector<std::string> args = e.before;
      args.push_back(h.argument);
      const kiv_test::KivRun r = kiv_test::run_kiv(args);
      EXPECT_EQ(r.status, 2) << e.line << h.echoed;
      EXPECT_EQ(r.err, (e.line.empty() ? "" : e.line + h.echoed + "\n") + e.after)
          << e.line << h.echoed;
      EXPECT_EQ(r.out, "") << e.line << h.echoed;
    }
  }
}

// The forms the table expects are what a shell reads back as the very
// arguments.
TEST(EchoedArgument, AShellReadsEachArgumentBack) {
  char out[] = "/tmp/kiv-echoed-XXXXXX";
  const int fd = mkstemp(out);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const Hostile &h : kArguments) {
    FILE *shell = popen(("bash -s > " + std::string(out)).c_str(), "w");
    ASSERT_NE(shell, nullptr);
    std::fputs(("printf %s " + h.echoed + "\n").c_str(), shell);
    EXPECT_EQ(pclose(shell), 0) << h.echoed;
    std::ifstream in(out, std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, h.argument) << h.echoed;
  }
  unlink(out);
}

// A message that could not be written is left for the command's end to
// find, which then fails a run that did well.
TEST(Messages, AFailedWriteIsLeftInTheStream) {
  for (const bool with_path : {false, true}) {
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);  // as standard error is
    if (with_path)
      print_file_message(full, "kiv fmt", "a.kiv", "fichier introuvable");
    else
      print_message(full, "kiv fmt", "-q et -v s'excluent");
    EXPECT_TRUE(std::ferror(full)) << with_path;
    std::fclose(full);
  }
}
