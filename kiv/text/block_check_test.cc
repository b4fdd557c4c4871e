#include "text/block_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kiv_test_support.h"
#include "text/thread_environment.h"

namespace {

// "LINE:COL message" of each warning, counted from 1.
std::string warnings_of(const std::string &text) {
  SourceLexer lexer;
  EXPECT_TRUE(lexer.ok());
  std::string out;
  for (const BlockWarning &w : scan_blocks(text, lexer).warnings)
    out += std::to_string(w.line + 1) + ":" + std::to_string(w.column + 1) + " " + w.message + "\n";
  return out;
}

TEST(BlockCheck, Pairs) {
  const struct {
    const char *text, *warnings;
  } cases[] = {
      {"sub f\nif x\nendif\nendif\nendsub\nloop",
       "4:1 'endif' ne ferme aucun bloc ouvert\n6:1 bloc 'loop' non ferme\n"},
      {"SUB f\r\n  If x\r\n  ELSE\r\n  EndIf\r\nendsub\r\n", ""},
      {"begin\nexcept\nend\nlibrary l\nbackground b\nend\nend", ""},
      {"foreach x in y\nloop\nendloop\nendfor", ""},
      // A closer past an open inner block closes its own and reports the
      // one left inside.
      {"sub f\n   if x\nendsub", "2:4 bloc 'if' non ferme\n"},
      {"else\nloop\n  elseif y\nendloop",
       "1:1 'else' hors d'un bloc 'if'\n3:3 'elseif' hors d'un bloc 'if'\n"},
      {"except", "1:1 'except' hors d'un bloc 'begin'\n"},
      // Only the first word of a line counts, as for indentation; a word
      // that merely starts with a keyword is an identifier.
      {"x = 1 // if\n// endif\nendifx\nif x then y endif", "4:1 bloc 'if' non ferme\n"},
      {"", ""},
      {"\t\t\n   ", ""},
      {"\tendif\n \x01 endif\n\xfe if", "1:2 'endif' ne ferme aucun bloc ouvert\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(warnings_of(c.text), c.warnings) << c.text;
}

// The check reads a line's first word from its ends alone; the server's
// other requests read every token: both find the same word.
TEST(BlockCheck, FirstWordFromTheEndsIsTheFirstOfTheTokens) {
  SourceLexer lexer;
  ASSERT_TRUE(lexer.ok());
  std::string huge(3 << 19, ' ');
  huge += "endsub";
  const std::string lines[] = {"",       " ",           "\t \t", "if", "  if x // c", "// c",
                               "\x01 x", " \xfd\xfe y", "x",     " x", huge};
  for (const std::string &line : lines) {
    std::optional<SourceToken> first;
    lexer.walk_line(line, [&](const SourceToken &t) {
      if (t.code != lexer.blank()) first = t;
      return !first;
    });
    LineWord word{-1, 0};
    ASSERT_EQ(lexer.first_word_of(line, &word), first.has_value()) << line;
    if (!first) continue;
    EXPECT_EQ(word.start, first->start) << line;
    EXPECT_EQ(word.code, first->code) << line;
  }
}

TEST(BlockCheck, KivFmtWarnsAndFormatsAsBefore) {
  const std::string text = "sub f\nif x\nendif\nendif\nendsub\nloop\n";
  const kiv_test::KivRun r = kiv_test::run_kiv({"fmt", "-"}, text);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sub f\n   if x\n   endif\nendif\nendsub\nloop\n");
  EXPECT_EQ(r.err,
            "-:4:1: avertissement: 'endif' ne ferme aucun bloc ouvert\n"
            "-:6:1: avertissement: bloc 'loop' non ferme\n");
  // --check keeps its status and its output, for a file as for standard
  // input; the warning goes beside them.
  const kiv_test::KivRun check = kiv_test::run_kiv({"fmt", "--check", "-"}, "if x");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "-:1:1: avertissement: bloc 'if' non ferme\n");
  char dir[] = "/tmp/block_check_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/a.kiv";
  std::ofstream(path) << "if x\n   y\nendif\nendsub";
  const kiv_test::KivRun file = kiv_test::run_kiv({"fmt", "--check", path});
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(file.err, path + ":4:1: avertissement: 'endsub' ne ferme aucun bloc ouvert\n");
  // A name cannot forge a line of the warnings.
  const kiv_test::KivRun forged =
      kiv_test::run_kiv({"fmt", "--stdin-filename", std::string(dir) + "/x\ny.kiv", "-"}, "endif");
  EXPECT_EQ(forged.err,
            "'" + std::string(dir) +
                "/x'$'\\n''y.kiv':1:1: avertissement: 'endif' ne ferme aucun bloc ouvert\n");
  std::filesystem::remove_all(dir);
}

}  // namespace

// What a lexer found is kept for the thread's next ones only while they
// load the same class list: a rule set of other names is looked up anew.
TEST(BlockCheck, CodesFollowTheRuleSetLoaded) {
  struct env *const e = thread_environment();
  dyn rules;
  dynInit(e, &rules, 0);
  ASSERT_EQ(lire_regles_lex(e, &rules, "kivlex"), 0);
  std::string text(rules.data, static_cast<size_t>(rules.len));
  dynFree(e, &rules);
  const size_t at = text.find(",if,");
  ASSERT_LT(at, text.find('\n'));
  text.replace(at, 4, ",si,");
  {
    SourceLexer lexer;
    ASSERT_TRUE(lexer.ok());
    EXPECT_EQ(lexer.code_of("if"), 13);
    EXPECT_EQ(lexer.code_of("si"), 0);
  }
  ASSERT_EQ(ajouter_regles_lex(e, "kivlex", text.c_str()), 0);
  {
    SourceLexer lexer;
    ASSERT_TRUE(lexer.ok());
    EXPECT_EQ(lexer.code_of("if"), 0);
    EXPECT_EQ(lexer.code_of("si"), 13);
    EXPECT_EQ(lexer.kind_of(13), LINE_PLAIN);  // no class named "if" opens
  }
  ASSERT_EQ(retirer_regles_lex(e, "kivlex"), 0);
  SourceLexer lexer;
  EXPECT_EQ(lexer.code_of("if"), 13);
  EXPECT_EQ(lexer.kind_of(13), LINE_OPENER);
}
