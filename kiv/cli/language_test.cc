// The language of kiv's messages, as the program chooses it from the
// locale: English where the locale asks for it and the catalog has it, the
// messages as written, byte for byte, everywhere else. The commands run as
// the real program, each under an environment of its own; kivfmt and
// kivlex speak as they always did whatever the locale.
#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <vector>

#include "kiv_test_support.h"
#include "test_files.h"

namespace {

using kiv_test::KivRun;

// Whether the C library has `name` among its locales: a locale it lacks is
// the C locale to gettext, whatever LANGUAGE says.
bool locale_present(const char *name) {
  const locale_t l = newlocale(LC_MESSAGES_MASK, name, static_cast<locale_t>(nullptr));
  if (l == static_cast<locale_t>(nullptr)) return false;
  freelocale(l);
  return true;
}

struct Environment {
  std::vector<std::string> variables;
  bool english;
  const char *needs;  // a locale the case needs installed, or null
};

const Environment kEnvironments[] = {
    {{"LANG=C.UTF-8", "LANGUAGE=en"}, true, nullptr},
    {{"LANG=en_US.UTF-8"}, true, "en_US.UTF-8"},
    {{"LC_MESSAGES=en_US.UTF-8", "LANG=fr_FR.UTF-8"}, true, "en_US.UTF-8"},
    {{"LC_ALL=C", "LANGUAGE=en"}, false, nullptr},  // gettext hears no LANGUAGE under C
    {{"LANG=C.UTF-8"}, false, nullptr},
    {{"LANG=POSIX", "LANGUAGE=en"}, false, nullptr},
    {{"LANG=fr_FR.UTF-8"}, false, nullptr},
    {{"LANG=de_DE.UTF-8", "LANGUAGE=de"}, false, nullptr},  // no catalog: as written
    {{}, false, nullptr},
};

// A command, and what it says in English. "DIR/" stands for the test's
// folder in every field.
struct Case {
  const char *what;
  std::vector<std::string> args;  // after "kiv"
  std::string input;
  int status;
  std::string english_err;  // all of standard error
  std::string english_out;  // a line standard output holds
};

const Case kCases[] = {
    {"usage error and suggestion",
     {"fmt", "--chek"},
     "",
     2,
     "kiv fmt: unknown option '--chek' (did you mean '--check'?)\nHelp: kiv fmt --help\n",
     ""},
    {"missing file",
     {"fmt", "DIR/missing.kiv"},
     "",
     2,
     "kiv fmt: DIR/missing.kiv: no such file\n",
     ""},
    {"block warnings",
     {"fmt", "--stdin-filename", "DIR/a.kiv", "-"},
     "elseif y\nloop\nendif\n",
     0,
     "DIR/a.kiv:1:1: warning: 'elseif' outside of any 'if' block\n"
     "DIR/a.kiv:2:1: warning: 'loop' block not closed\n"
     "DIR/a.kiv:3:1: warning: 'endif' closes no open block\n",
     "endif"},
    {"warning inside a JSON document",
     {"fmt", "--check", "--output-format=json", "--stdin-filename", "DIR/a.kiv", "-"},
     "if x\n",
     0,
     "",
     "          \"message\": \"'if' block not closed\""},
    {"rule error with its caret",
     {"lex", "DIR/bad.rules"},
     "",
     2,
     "DIR/bad.rules:2:9: code expected after the class name (status 6)\nnum     \n        ^\n",
     ""},
    {"rule error with a name in it",
     {"lex", "-"},
     "a 1 \"a\"\na 2 \"b\"\n",
     2,
     "-:2:1: class 'a' already defined (status 8)\na 2 \"b\"\n^\n",
     ""},
    {"refused rule file",
     {"lex", "--c", "-o", "DIR/good.rules", "DIR/good.rules"},
     "",
     2,
     "kiv lex: DIR/good.rules: it is the rule file itself\n",
     ""},
    {"conv refusal", {"conv", "unhex"}, "0z", 2, "kiv conv: -: invalid hex pair at byte 0\n", ""},
    {"kiv --help", {"--help"}, "", 0, "", "Usage: kiv COMMAND [ARGUMENTS]"},
    {"kiv help", {"help"}, "", 0, "", "  lex   compiles a lexer rule file"},
    {"unknown command", {"fnt"}, "", 2, "", ""},
    {"kiv fmt --help", {"fmt", "--help"}, "", 0, "", "  -h, --help         prints this help"},
    {"kiv help fmt",
     {"help", "fmt"},
     "",
     0,
     "",
     "  --check            writes nothing; lists each file to reformat"},
    {"kiv lex --help", {"lex", "--help"}, "", 0, "", "Usage: kiv lex [--c | --h] [-o FILE] RULES"},
    {"kiv conv --help",
     {"conv", "--help"},
     "",
     0,
     "",
     "Usage: kiv conv (hex | unhex | b64 | unb64) [--] [FILE]"},
    {"kiv lsp --help", {"lsp", "--help"}, "", 0, "", "  -h, --help  prints this help"},
};

class KivLanguage : public kiv_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    file("bad.rules", "blank 1 [ ]+\nnum     \n");
    file("good.rules", "blank 1 [ ]+\nnum 2 [0-9]+\n");
  }
  std::string here(std::string text) const {
    for (size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 4, path(""));
    return text;
  }
  KivRun run(const char *program, const std::vector<std::string> &args, const std::string &input,
             const std::vector<std::string> &environment) {
    file("input", input);
    return kiv_test::run_in_environment(program, args, environment, path("input"), path("out"),
                                        path("err"));
  }
  static std::string shown(const std::vector<std::string> &environment) {
    std::string s;
    for (const std::string &v : environment) s += v + " ";
    return s.empty() ? "(empty environment)" : s;
  }
};

TEST_F(KivLanguage, EachCommandSpeaksEnglishWhereTheLocaleAsksAndAsWrittenElsewhere) {
  int english_runs = 0;
  for (const Environment &env : kEnvironments) {
    if (env.needs != nullptr && !locale_present(env.needs)) {
      std::printf("skipped %s: the locale %s is not installed (tools/setup.sh generates it)\n",
                  shown(env.variables).c_str(), env.needs);
      continue;
    }
    for (const Case &c : kCases) {
      std::vector<std::string> args;
      for (const std::string &a : c.args) args.push_back(here(a));
      SCOPED_TRACE(std::string(c.what) + " under " + shown(env.variables));
      const KivRun got = run(KIV_PROGRAM, args, c.input, env.variables);
      // The commands' code run in this process speaks as written: the
      // bytes of every locale but English.
      const KivRun written = kiv_test::run_kiv(args, c.input);
      ASSERT_EQ(written.status, c.status) << written.err;
      EXPECT_EQ(got.status, c.status) << got.err;
      if (!env.english) {
        EXPECT_EQ(got.out, written.out);
        EXPECT_EQ(got.err, written.err);
        continue;
      }
      ++english_runs;
      if (!c.english_err.empty()) {
        EXPECT_EQ(got.err, here(c.english_err));
      }
      if (!c.english_out.empty()) {
        EXPECT_NE(got.out.find(here(c.english_out) + "\n"), std::string::npos) << got.out;
      }
      // A message is English, all of it: not the French with a word changed.
      if (!written.err.empty()) {
        EXPECT_NE(got.err, written.err);
      }
      // The help, which standard output holds alone without an input.
      if (!c.english_out.empty() && c.input.empty()) {
        EXPECT_NE(got.out, written.out);
      }
    }
  }
  EXPECT_GT(english_runs, 0);
}

// libkiv's parse text stays French; kiv lex shows its error in English
// from the parser's status, each form of message the parser writes, names
// and numbers kept.
TEST_F(KivLanguage, RuleErrorsOfEveryStatusAreShownInEnglish) {
  const struct {
    std::string rules;
    const char *english;  // the first line of standard error
  } kRules[] = {
      {"a 1 \"x\" )\n", "-:1:9: unexpected character ')' (status 1)"},
      {"a 1 \"x\n", "-:1:5: unterminated literal (status 2)"},
      {"a 1 [ab\n", "-:1:5: unterminated set (status 3)"},
      {"a 1 [b-a]\n", "-:1:6: reversed range (status 4)"},
      {"1 2 \"x\"\n", "-:1:1: class name expected (status 5)"},
      {"a\n", "-:1:2: code expected after the class name (status 6)"},
      {"a 0 \"x\"\n", "-:1:3: invalid code (from 1 to 65535) (status 7)"},
      {"a 1 \"x\"\na 2 \"y\"\n", "-:2:1: class 'a' already defined (status 8)"},
      {"a 1 \"x\"\nb 1 \"y\"\n", "-:2:3: code 1 already used (status 9)"},
      {"a 1\n", "-:1:4: pattern expected (status 10)"},
      {"a 1 |\n", "-:1:5: pattern expected instead of '|' (status 10)"},
      {"a 1 \"x\"*\n", "-:1:5: the pattern matches the empty text (status 11)"},
      {"a 1 \"\"\n", "-:1:5: empty literal (status 11)"},
      {"a 1 " + std::string(300, '(') + "\n",
       "-:1:261: pattern too complex (more than 256 nested groups) (status 12)"},
      {"a 1 \"" + std::string(1 << 20, 'x') + "\"\n",
       "-:1:1: line too long (1048576 bytes or more) (status 12)"},
      {"a 1 (\"x\"\n", "-:1:9: closing parenthesis expected (status 13)"},
      {"a 1 \"\\q\"\n", "-:1:6: invalid escape sequence (status 14)"},
      {"a 1 []\n", "-:1:5: empty set (status 15)"},
  };
  for (const auto &r : kRules) {
    SCOPED_TRACE(r.english);
    const KivRun english = run(KIV_PROGRAM, {"lex", "-"}, r.rules, {"LANG=C.UTF-8", "LANGUAGE=en"});
    const KivRun written = kiv_test::run_kiv({"lex", "-"}, r.rules);
    EXPECT_EQ(english.status, 2);
    EXPECT_EQ(english.err.substr(0, english.err.find('\n')), r.english);
    // The same place, and the line and caret after it, in either language.
    const std::string place(r.english, std::string_view(r.english).find(": ") + 2);
    EXPECT_EQ(written.err.rfind(place, 0), 0u) << written.err;
    EXPECT_NE(written.err.substr(0, written.err.find('\n')), r.english);
    EXPECT_EQ(english.err.substr(english.err.find('\n')),
              written.err.substr(written.err.find('\n')));
  }
}

TEST_F(KivLanguage, KivfmtAndKivlexSpeakAsTheyAlwaysDidUnderAnEnglishLocale) {
  const std::vector<std::string> english{"LANG=C.UTF-8", "LANGUAGE=en"};
  const struct {
    const char *program;
    std::vector<std::string> args;
  } kRuns[] = {
      {KIVFMT_PROGRAM, {}},                       // usage
      {KIVFMT_PROGRAM, {path("missing.kiv")}},    // a file that is not there
      {KIVLEX_PROGRAM, {path("bad.rules")}},      // a rule file's error
      {KIVLEX_PROGRAM, {path("good.rules")}},     // the parse and generated code
      {KIVLEX_PROGRAM, {path("missing.rules")}},  // a file that is not there
  };
  for (const auto &r : kRuns) {
    SCOPED_TRACE(std::string(r.program) + " " + (r.args.empty() ? "" : r.args[0]));
    const KivRun as_written = run(r.program, r.args, "", {});
    const KivRun under_english = run(r.program, r.args, "", english);
    EXPECT_FALSE(as_written.out.empty() && as_written.err.empty());
    EXPECT_EQ(under_english.status, as_written.status);
    EXPECT_EQ(under_english.out, as_written.out);
    EXPECT_EQ(under_english.err, as_written.err);
  }
}

}  // namespace
