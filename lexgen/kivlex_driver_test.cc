#include "lexgen/kivlex_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexgen/generators.h"
#include "test_files.h"

using kiv_test::Outcome;
using kivlex_program::env;

namespace {

Outcome kivlex(std::vector<std::string> args) {
  return kiv_test::run_captured(kivlex_run, "kivlex", args);
}

using Kivlex = kiv_test::FilesTest;

}  // namespace

TEST_F(Kivlex, UsageErrors) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    Outcome r = kivlex(args);
    EXPECT_EQ(r.status, -3);
    EXPECT_EQ(r.out, "Usage: kivlex <fichier>\n");
  }
  Outcome r = kivlex({dir_ + "/missing"});
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.out, "Erreur d'acces au fichier '" + dir_ + "/missing'\n");
}

TEST_F(Kivlex, PrintsTheParseTheCodeAndTheHeader) {
  Outcome r = kivlex({file("ok.rules", "# two classes\nword 1 [a-z]+\nif 2 \"if\"\n")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Resultat (ret=0):\nword,1,if,2\n[617a]+\n[6969][6666].\n"
            "\nCode C genere : \nword,1,if,2\n\nent16 word,if_;\n\n"
            "r.word = rg(e, regles, \"word\", tmp);\nr.if_ = rg(e, regles, \"if\", tmp);\n\n\n\n"
            "\nCode H genere : \nword,1,if,2\\n[617a]+\\n[6969][6666].\n");
  Outcome crlf = kivlex({file("crlf.rules", "# two classes\r\nword 1 [a-z]+\r\nif 2 \"if\"\r\n")});
  EXPECT_EQ(crlf.status, 0);
  EXPECT_EQ(crlf.out, r.out);
}

// Every line is compiled, whatever its end and its length, a line of
// 300 KiB (a comment, blanks) at the start, in the middle or at the end
// included; a huge line that fails stops the parse at its own line.
TEST_F(Kivlex, EveryLineIsTakenWhateverItsEndAndLength) {
  const std::string big(300 << 10, 'q'), blanks(300 << 10, ' ');
  const Outcome want = kivlex({file("want.rules", "a 1 \"x\"\nb 2 \"y\"\n")});
  ASSERT_EQ(want.status, 0);
  const std::string texts[] = {
      "a 1 \"x\"\nb 2 \"y\"",
      "a 1 \"x\"\r\nb 2 \"y\"\r\n",
      "\n\na 1 \"x\"\n\nb 2 \"y\"\n\n\n",
      "a 1 \"x\"" + std::string(50, '\n') + "b 2 \"y\"",
      "# " + big + "\na 1 \"x\"\nb 2 \"y\"\n",
      "a 1 \"x\" # " + big + "\nb 2 \"y\"\n",
      "a 1 \"x\"\n" + blanks + "\nb 2 \"y\"\n",
      "a 1 \"x\"\nb 2 \"y\" # " + big,
      "a 1 \"x\"\nb 2 \"y\"\n# " + big + "\n",
  };
  for (const std::string &text : texts) {
    const Outcome r = kivlex({file("case.rules", text)});
    EXPECT_EQ(r.status, 0) << text.substr(0, 40);
    EXPECT_EQ(r.out, want.out) << text.substr(0, 40);
  }
  const Outcome r = kivlex({file("long.rules", "a 1 \"x\"\nb 2 \"" + big + "\"\nc 3 \"z\"\n")});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out,
            "Resultat (ret=12):\na,1\n[7878]\n"
            "ligne 2, colonne 5: motif trop long (plus de 65536 octets ou ensembles)\n");
}

TEST_F(Kivlex, AFailingLineStopsTheParseAndNothingIsGenerated) {
  Outcome r =
      kivlex({file("bad.rules", "word 1 [a-z]+\nnum 2 [9-0]\nif 3 \"if\"\nelse 3 \"else\"\n")});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "Resultat (ret=4):\nword,1\n[617a]+\nligne 2, colonne 8: intervalle inverse\n");
}

TEST_F(Kivlex, MissingRuleSetPrintsNothing) {
  std::string path = file("ok.rules", "word 1 [a-z]+\n");
  init_env(&env);
  ajouter_regles_lex(&env, "lexlex", nullptr);
  Outcome r = kivlex({path});
  retirer_regles_lex(&env, "lexlex");
  EXPECT_EQ(r.status, -3);
  EXPECT_EQ(r.out, "");
}

// Standard output that fails, by a full disk or a reader that has gone:
// a compilation that succeeded ends with -4, one that failed keeps its
// status. The real program, as its main sets up SIGPIPE.
TEST_F(Kivlex, AFailedPrintIsStatusMinus4) {
  const std::string good = file("ok.rules", "word 1 [a-z]+\n"),
                    bad = file("bad.rules", "word 1 [a-z]+\n9 2 \"x\"\n");
  for (const auto kind :
       {kiv_test::FailingOutput::full_disk, kiv_test::FailingOutput::closed_pipe}) {
    const kiv_test::FailingOutput out(kind);
    EXPECT_EQ(kiv_test::run_program(KIVLEX_PROGRAM, {"kivlex", good}, out.fd()), 252) << kind;
    EXPECT_EQ(kiv_test::run_program(KIVLEX_PROGRAM, {"kivlex", bad}, out.fd()), 5) << kind;
  }
}

// A file-size limit (ulimit -f) on the file that the print goes to: -4 as
// for any failed print, not a kill by SIGXFSZ.
TEST_F(Kivlex, AFileSizeLimitOnThePrintIsStatusMinus4) {
  std::string rules;
  for (int i = 1; i <= 300; ++i)
    rules +=
        "cls" + std::to_string(i) + " " + std::to_string(i) + " \"k" + std::to_string(i) + "\"\n";
  EXPECT_EQ(kiv_test::run_with_file_size(KIVLEX_PROGRAM, {"kivlex", file("many.rules", rules)},
                                         4096, path("out"), path("err")),
            252);
}
