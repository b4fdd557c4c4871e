// Commands by name: kiv help CMD, and the nearest command to a mistyped one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_test_support.h"

namespace {

using kiv_test::run_kiv;

TEST(CommandNames, HelpByNameIsTheCommandsHelp) {
  for (const std::string command : {"fmt", "lex", "conv", "lsp"}) {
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

}  // namespace
