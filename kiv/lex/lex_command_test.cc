#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "kiv_test_support.h"
#include "lex/lex_command.h"
#include "lexgen/kivlex_driver.h"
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
  EXPECT_EQ(run_kiv({"lex", with_bom}).out, kivlex.out);

  r = run_kiv({"lex", "--h", rules});
  EXPECT_EQ(r.out, "\"word,1,if,2\\n[617a]+\\n[6969][6666].\"\n");
  r = run_kiv({"lex", "--c", "-o", path("codes.c"), rules});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::string c = read(path("codes.c"));
  EXPECT_NE(c.find("struct classes_lex {\n  ent16 word,if_;\n};\n\nstruct classes_lex r;\n"),
            std::string::npos)
      << c;
  EXPECT_NE(
      c.find(
          "void init_codes_lex(struct env *e, const dyn *regles, dyn *tmp) {\n"
          "  r.word = rg(e, regles, \"word\", tmp);\n  r.if_ = rg(e, regles, \"if\", tmp);\n}\n"),
      std::string::npos)
      << c;
}

// The parser's status stands in the message; the exit status is a failure's.
TEST_F(KivLex, ErrorsAsCompilersShowThem) {
  const struct {
    const char *name, *text;
    const char *err;
  } cases[] = {
      {"set.rules", "word 1 [a-z]+\nnum 2 [0-9\n",
       ":2:7: ensemble non termine (statut 3)\nnum 2 [0-9\n      ^\n"},
      {"tabs.rules", "word 1 [a-z]+\nnum\t2\t[9-0]\n",
       ":2:8: intervalle inverse (statut 4)\nnum\t2\t[9-0]\n   \t \t ^\n"},
      {"bom.rules", "\xEF\xBB\xBFnum 2 [9-0]\n",
       ":1:8: intervalle inverse (statut 4)\nnum 2 [9-0]\n       ^\n"},
      // A control byte in the echoed line is shown, not obeyed, and the
      // caret stays under the column.
      {"escape.rules", "num 2 \"\x1b[2J\"[9-0]\n",
       ":1:14: intervalle inverse (statut 4)\nnum 2 \"\\x1b[2J\"[9-0]\n                ^\n"},
  };
  for (const auto &c : cases) {
    const std::string rules = file(c.name, c.text);
    const auto r = run_kiv({"lex", rules});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, rules + c.err) << c.name;
  }
  const std::string keyword = file("keyword.rules", "word 1 [a-z]+\nwhile 2 \"w\"\n");
  auto r = run_kiv({"lex", "--c", keyword});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kiv lex: " + keyword + ": la classe 'while' porte un mot reserve du C\n");
  r = run_kiv({"lex", path("missing.rules")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kiv lex: " + path("missing.rules") + ": fichier introuvable\n");
  for (auto args : {std::vector<std::string>{"lex"},
                    {"lex", "a", "b"},
                    {"lex", "--x", "a"},
                    {"lex", "a", "-o"}})
    EXPECT_EQ(run_kiv(args).status, 2) << args.back();
  EXPECT_EQ(run_kiv({"lex", "--help"}).status, 0);
}

// The rule file's path is named in a comment of the C file, which a "*/"
// in that path must not end: the rest of the name would be compiled.
TEST(KivLexCFile, APathCannotEndTheCommentThatNamesIt) {
  const struct {
    const char *path, *shown;
  } cases[] = {{"a*/ int injected = 1; /*.rules", "a*\\/ int injected = 1; /\\*.rules"},
               {"*/.rules", "*\\/.rules"},
               {"**//x", "**\\//x"},
               {"/*/", "/\\*\\/"},
               {"a*", "a*"}};
  for (const auto &k : cases) {
    const std::string c = complete_c_file("word,1\n\nent16 word;\nr.word = 1;", k.path);
    EXPECT_EQ(c.find("*/"), c.find("*/\n#include <kiv.h>")) << c;
    EXPECT_EQ(c.rfind("/* Token-class codes of the rules " + std::string(k.shown) + ", made", 0),
              0u)
        << c;
  }
}

// A rule file of 2 GiB or more is refused unread: one of 4 GiB and a line
// must not compile as its first line alone.
TEST_F(KivLex, ARuleFileOf2GiBOrMoreIsRefusedUnread) {
  const std::string line = "word 1 [a-z]+\n";
  for (const int64_t size : {int64_t{1} << 31, (int64_t{1} << 32) + int64_t(line.size())}) {
    const std::string rules = file("huge.rules", line);
    ASSERT_EQ(truncate(rules.c_str(), size), 0);
    const auto r = run_kiv({"lex", rules});
    EXPECT_EQ(r.status, 2) << size;
    EXPECT_EQ(r.out, "") << size;
    EXPECT_EQ(r.err, "kiv lex: " + rules + ": taille de fichier au-dela de la limite\n") << size;
  }
}

// -o naming the rule file itself, by any of its names (a slip of the
// command line), would replace the source with its own output.
TEST_F(KivLex, NeverWritesOverItsRuleFile) {
  const std::string rules = file("ok.rules", kRules);
  ASSERT_EQ(link(rules.c_str(), path("other-name").c_str()), 0);
  ASSERT_EQ(symlink(rules.c_str(), path("link").c_str()), 0);
  for (const std::string &same : {rules, path("other-name"), path("link")}) {
    const auto r = run_kiv({"lex", "--c", "-o", same, rules});
    EXPECT_EQ(r.status, 2) << same;
    EXPECT_EQ(r.err, "kiv lex: " + same + ": c'est le fichier de regles lui-meme\n");
    EXPECT_EQ(read(rules), kRules) << same;
  }
}

// -o naming what is no regular file is written through as it is: a pipe
// behind /dev/stdout, a device. A regular file keeps the safe route.
TEST_F(KivLex, OutputPathsThatAreNoRegularFile) {
  const std::string rules = file("ok.rules", kRules);
  const std::string header = "\"word,1,if,2\\n[617a]+\\n[6969][6666].\"\n";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  EXPECT_EQ(kiv_test::run_program(KIV_PROGRAM, {"kiv", "lex", "--h", "-o", "/dev/stdout", rules},
                                  ends[1], path("err")),
            0)
      << read(path("err"));
  close(ends[1]);
  std::string through(4096, '\0');
  through.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(ends[0], through.data(), 4096))));
  close(ends[0]);
  EXPECT_EQ(through, header);

  EXPECT_EQ(run_kiv({"lex", "--h", "-o", "/dev/null", rules}).status, 0);
  const auto full = run_kiv({"lex", "--h", "-o", "/dev/full", rules});
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "kiv lex: /dev/full: plus de place sur le disque\n");
  const auto dir = run_kiv({"lex", "--h", "-o", dir_, rules});
  EXPECT_EQ(dir.status, 2);
  EXPECT_EQ(dir.err, "kiv lex: " + dir_ + ": c'est un repertoire\n");
}

// "-" reads the rules from standard input and "-o -" writes to standard
// output, as other tools take them; "--" ends the options, so that a rule
// file may begin with '-'.
TEST_F(KivLex, DashesAsOtherToolsTakeThem) {
  const std::string header = "\"word,1,if,2\\n[617a]+\\n[6969][6666].\"\n";
  const std::string rules = file("ok.rules", kRules);
  file("-r", kRules);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(path(""));
  const std::string whole = run_kiv({"lex", rules}).out;
  const struct {
    std::vector<std::string> args;
    std::string input, out;
  } runs[] = {{{"lex", "--h", "-"}, kRules, header},
              {{"lex", "--h", "-o", "-", rules}, "", header},
              {{"lex", "--h", "--", "-r"}, "", header},
              {{"lex", "--", "-"}, kRules, whole}};
  for (const auto &c : runs) {
    const auto r = run_kiv(c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  EXPECT_FALSE(std::filesystem::exists("-"));
  EXPECT_EQ(run_kiv({"lex", "--h", "-r"}).status, 2);  // an unknown option still
  // Rules read from standard input are never written over either.
  const int in = open(rules.c_str(), O_RDONLY | O_CLOEXEC);
  const auto r = kiv_test::run_kiv_reading({"lex", "--h", "-o", rules, "-"}, in);
  close(in);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kiv lex: " + rules + ": c'est le fichier de regles lui-meme\n");
  EXPECT_EQ(read(rules), kRules);
  std::filesystem::current_path(before);
}
