// Commands by name: kiv help CMD, and the nearest command to a mistyped one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conv/conv_command.h"
#include "fmt/fmt_command.h"
#include "kiv_test_support.h"
#include "lex/lex_command.h"
#include "lsp/lsp_command.h"

namespace {

using kiv_test::run_kiv;

TEST(CommandNames, HelpByNameIsTheCommandsHelp) {
  for (const std::string command : {"fmt", "lex", "conv", "lsp", "help"}) {
    const auto by_name = run_kiv({"help", command}), by_option = run_kiv({command, "--help"});
    EXPECT_EQ(by_name.status, 0) << command;
    EXPECT_EQ(by_name.out, by_option.out) << command;
    EXPECT_FALSE(by_name.out.empty()) << command;
    EXPECT_EQ(by_name.err, "") << command;
  }
  const auto help = run_kiv({"help"}), option = run_kiv({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, option.out);
  EXPECT_NE(help.out.find("\n  help "), std::string::npos);
}

TEST(CommandNames, AnUnknownCommandGetsTheNearestOne) {
  const std::string usage = run_kiv({"--help"}).out;
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"fnt"}, "kiv: commande inconnue 'fnt' (vouliez-vous dire 'fmt' ?)"},
      {{"lxe", "a"}, "kiv: commande inconnue 'lxe' (vouliez-vous dire 'lex' ?)"},
      {{"f"}, "kiv: commande inconnue 'f' (vouliez-vous dire 'fmt' ?)"},
      {{"hepl"}, "kiv: commande inconnue 'hepl' (vouliez-vous dire 'help' ?)"},
      {{"help", "cnov"}, "kiv: commande inconnue 'cnov' (vouliez-vous dire 'conv' ?)"},
      {{"frobnicate"}, "kiv: commande inconnue 'frobnicate'"},
      {{"help", "fmt", "lex"}, "kiv help: une seule COMMANDE, pas 'lex'"},
  };
  for (const auto &c : cases) {
    const auto r = run_kiv(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.err, c.line + "\n" + usage) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
  }
}

// The options of kiv lex and kiv lsp, mistyped, get the nearest one too;
// an option whose value is missing is told as it is.
TEST(CommandNames, AnUnknownOptionOfLexOrLspGetsTheNearestOne) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"lex", "--hepl"},
       "kiv lex: option inconnue ou incomplete '--hepl' (vouliez-vous dire '--help' ?)"},
      {{"lex", "-o"}, "kiv lex: option inconnue ou incomplete '-o'"},
      {{"lex", "--frobnicate"}, "kiv lex: option inconnue ou incomplete '--frobnicate'"},
      {{"lsp", "--stdi"}, "kiv lsp: argument inconnu '--stdi' (vouliez-vous dire '--stdio' ?)"},
      {{"lsp", "--frobnicate"}, "kiv lsp: argument inconnu '--frobnicate'"},
  };
  for (const auto &c : cases) {
    const auto r = run_kiv(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
  }
}

// The tables of words that the completions are written from name what the
// parsers take: each option is known to its command and told in its help,
// each of kiv conv's first words is a conversion. (That the parsers take
// nothing more is what their usage tests and the help's list check.)
TEST(CommandNames, EachCommandsTableNamesWhatItsParserTakes) {
  for (const CommandWords &c : {fmt_words(), lex_words(), lsp_words(), conv_words()}) {
    const std::string command(c.name);
    const std::string help = run_kiv({command, "--help"}).out;
    for (const OptionWords &o : c.options) {
      const std::string name(o.name);
      // -h, --help and -- go without saying in some helps.
      if (name != "--" && name != "-h" && name != "--help") {
        EXPECT_NE(help.find(name), std::string::npos) << command << " " << name;
      }
      std::vector<std::string> args = {command, name};
      if (o.value != ValueKind::none)
        args.push_back(o.value == ValueKind::choice ? std::string(o.choices.front()) : "1");
      args.push_back("--help");
      const auto r = run_kiv(args);
      EXPECT_EQ(r.err.find("inconnu"), std::string::npos)
          << command << " " << name << ": " << r.err;
      for (const std::string_view choice : o.choices)
        EXPECT_NE(help.find(choice), std::string::npos) << command << " " << name << " " << choice;
    }
    for (const std::string_view operand : c.operands)
      EXPECT_EQ(run_kiv({command, std::string(operand)}).status, 0) << command << " " << operand;
  }
}

}  // namespace
