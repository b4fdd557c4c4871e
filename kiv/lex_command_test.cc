/*
 * Runs `kiv lex` on small rule files written by the fixture and checks exit status, standard
 * output and standard error. One test holds the default output against kivlex's own and then looks
 * at the --h and --c parts; the other feeds input that must fail, and ends with --help.
 */
#include <gtest/gtest.h>

#include <string>

#include "../lexgen/driver.h"
#include "kiv_test_support.h"
#include "test_files.h"

using kiv_test::run_kiv;

namespace {

class KivLex : public kiv_test::FilesTest {};

const char kRules[] = "# two classes\nword 1 [a-z]+\nif 2 \"if\"\n";

}  // namespace

TEST_F(KivLex, PrintsWhatKivlexPrintsOrOnePart) {
  const std::string rules = file("ok.rules", kRules),
                    with_bom = file("bom.rules", "\xEF\xBB\xBF" + std::string(kRules));
  const kiv_test::Outcome kivlex = kiv_test::run_captured(kivlex_run, "kivlex", {rules});
  auto r = run_kiv({"lex", rules});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kivlex.out);
  // A leading byte order mark must leave no trace in the output.
  EXPECT_EQ(run_kiv({"lex", with_bom}).out, kivlex.out);

  r = run_kiv({"lex", "--h", rules});
  // The range a-z appears as its hex bounds, 617a, and the i of "if" as 6969.
  EXPECT_EQ(r.out, "\"word,1,if,2\\n[617a]+\\n[6969][6666].\"\n");
  r = run_kiv({"lex", "--c", "-o", path("codes.c"), rules});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::string c = read(path("codes.c"));
  EXPECT_NE(c.find("struct classes_lex {\n  ent16 word,if_;\n};\n\nstruct classes_lex r;\n"),
            std::string::npos)
      << c;
  // Only the member becomes if_; the lookup string must stay "if", the class name in the rules.
  EXPECT_NE(
      c.find(
          "void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp) {\n"
          "  r.word = rg(e, regles, \"word\", tmp);\n  r.if_ = rg(e, regles, \"if\", tmp);\n}\n"),
      std::string::npos)
      << c;
}

TEST_F(KivLex, ErrorsAsCompilersShowThem) {
  // Columns count from 1 and a tab is one column: in tabs.rules the 9 is column 8, and the caret
  // line repeats the tabs to stay aligned at any tab width.
  const struct {
    const char *name, *text;
    int status;
    const char *err;
  } cases[] = {
      {"set.rules", "word 1 [a-z]+\nnum 2 [0-9\n", 3,
       ":2:7: ensemble non termine\nnum 2 [0-9\n      ^\n"},
      {"tabs.rules", "word 1 [a-z]+\nnum\t2\t[9-0]\n", 4,
       ":2:8: intervalle inverse\nnum\t2\t[9-0]\n   \t \t ^\n"},
      {"bom.rules", "\xEF\xBB\xBFnum 2 [9-0]\n", 4,
       ":1:8: intervalle inverse\nnum 2 [9-0]\n       ^\n"},
  };
  for (const auto &c : cases) {
    const std::string rules = file(c.name, c.text);
    const auto r = run_kiv({"lex", rules});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, rules + c.err) << c.name;
  }
  // Unlike `if`, `while` is not renamed, so --c must refuse it.
  const std::string keyword = file("keyword.rules", "word 1 [a-z]+\nwhile 2 \"w\"\n");
  auto r = run_kiv({"lex", "--c", keyword});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kiv lex: " + keyword + ": la classe 'while' porte un mot reserve du C\n");
  r = run_kiv({"lex", path("missing.rules")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kiv lex: " + path("missing.rules") + ": fichier introuvable\n");
  // In turn: no rule file, two of them, an unknown option, -o without its value.
  for (auto args : {std::vector<std::string>{"lex"},
                    {"lex", "a", "b"},
                    {"lex", "--x", "a"},
                    {"lex", "a", "-o"}})
    EXPECT_EQ(run_kiv(args).status, 2) << args.back();
  EXPECT_EQ(run_kiv({"lex", "--help"}).status, 0);
}
