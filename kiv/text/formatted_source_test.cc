// kiv fmt's bytes under a file's settings: the final line end they keep or add,
// and the byte order mark they keep in front.
#include "text/formatted_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

}  // namespace

// A second run changes nothing: the final line end never makes a CR LF
// pair that the source did not hold, which would turn the next run to CR
// LF mode and join the lines that lone carriage returns end.
TEST_F(KivFmtTree, AFinalLineEndIsStableOnTheNextRun) {
  file(".editorconfig", "root = true\n[*.kiv]\ninsert_final_newline = true\n");
  FormatSettings settings;
  settings.final_newline = true;
  for (const std::string &source :
       std::vector<std::string>{"sub a\rx = 1\rendsub\r", "sub a\nx = 1\nendsub\r",
                                "sub a\nx = 1\r", kUnformattedCrlf, kComments}) {
    SCOPED_TRACE(testing::PrintToString(source));
    std::string once, twice;
    ASSERT_EQ(format_source(source, settings, &once), 0);
    ASSERT_EQ(format_source(once, settings, &twice), 0);
    EXPECT_EQ(twice, once);
    file("m.kiv", source);
    EXPECT_EQ(run_kiv({"fmt", path("m.kiv")}).status, 0);
    EXPECT_EQ(run_kiv({"fmt", path("m.kiv")}).status, 0);
    EXPECT_EQ(read(path("m.kiv")), once);
  }
}

namespace {

// A source's last line end and what each value of insert_final_newline
// makes of it.
struct FinalLineEndCase {
  const char *name;
  std::string source;
  std::string unset, set_true, set_false;
  // Whether kivfmt's text, false's, is its own text: not over a last line
  // of blanks, where it leaves a line feed that the next run removes.
  bool engine_stable = true;
};

std::vector<FinalLineEndCase> final_line_end_cases() {
  const std::string lf = "if x\n   y = 1\nendif", crlf = "if x\r\n   y = 1\r\nendif";
  const std::string cr = "if x\ry = 1\rendif\r";  // one line to the engine
  return {
      {"LF", "if x\ny = 1\nendif\n", lf + "\n", lf + "\n", lf},
      {"CR LF", "if x\r\ny = 1\r\nendif\r\n", crlf + "\r\n", crlf + "\r\n", crlf},
      {"lone CR", cr, cr, cr, cr},
      {"nothing", "if x\ny = 1\nendif", lf, lf + "\n", lf},
      {"a last line of blanks", "if x\ny = 1\nendif\n  ", lf, lf + "\n", lf + "\n", false},
      {"empty", "", "", "", ""},
  };
}

}  // namespace

// Without the key, a text ends with a line end exactly when its source
// does, as editors leave it; true adds one, false keeps the engine's
// bytes. Every mode of kiv fmt gives the same, and a second run changes
// nothing.
TEST_F(KivFmtTree, TheFinalLineEndFollowsTheKeyOrElseTheSource) {
  const struct {
    const char *section;
    std::string FinalLineEndCase::*want;
  } keys[] = {{"", &FinalLineEndCase::unset},
              {"insert_final_newline = unset\n", &FinalLineEndCase::unset},
              {"insert_final_newline = true\n", &FinalLineEndCase::set_true},
              {"insert_final_newline = false\n", &FinalLineEndCase::set_false}};
  for (const auto &key : keys) {
    file(".editorconfig", std::string("root = true\n[*.kiv]\n") + key.section);
    for (const FinalLineEndCase &c : final_line_end_cases()) {
      SCOPED_TRACE(std::string(key.section) + c.name);
      const std::string &want = c.*key.want;
      const bool stable = key.want != &FinalLineEndCase::set_false || c.engine_stable;
      const int changed = want == c.source ? 0 : 1;
      const auto check = run_kiv({"fmt", "--check", "--stdin-filename", "a.kiv", "-"}, c.source);
      EXPECT_EQ(check.status, changed);
      const auto stdin_run = run_kiv({"fmt", "--stdin-filename", "a.kiv", "-"}, c.source);
      EXPECT_EQ(stdin_run.status, 0);
      EXPECT_EQ(stdin_run.out, want);
      file("a.kiv", c.source);
      const auto diff = run_kiv({"fmt", "--diff", "a.kiv"});
      EXPECT_EQ(diff.status, changed);
      EXPECT_EQ(diff.out.empty(), changed == 0) << diff.out;
      EXPECT_EQ(read(path("a.kiv")), c.source);
      if (changed != 0 && std::system("command -v patch > /dev/null") == 0) {
        file("a.diff", diff.out);
        EXPECT_EQ(std::system("patch -s -p1 < a.diff"), 0);
        EXPECT_EQ(read(path("a.kiv")), want);
        file("a.kiv", c.source);
      }
      EXPECT_EQ(run_kiv({"fmt", "a.kiv"}).status, 0);
      EXPECT_EQ(read(path("a.kiv")), want);
      if (!stable) continue;
      EXPECT_EQ(run_kiv({"fmt", "--check", "a.kiv"}).status, 0);
      EXPECT_EQ(run_kiv({"fmt", "--stdin-filename", "a.kiv", "-"}, want).out, want);
    }
  }
}

// A UTF-8 byte order mark stays in front, and what follows it is formatted
// and checked as the same source without it, in every mode: the block
// warnings keep their lines and columns, counted from after the mark on
// line 1, as kiv lex counts its columns and as editors show the line.
TEST_F(KivFmtTree, AByteOrderMarkStaysAndTheRestIsFormattedAsWithoutIt) {
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string &plain :
       {kUnformatted, kUnformattedCrlf, kFormatted + "\n", kComments,
        std::string("  endif\nsub f\nx = 1\n"), std::string("\n"), std::string()}) {
    SCOPED_TRACE(testing::PrintToString(plain));
    const std::string marked = bom + plain;
    const auto without = run_kiv({"fmt", "--stdin-filename", "a.kiv", "-"}, plain);
    ASSERT_EQ(without.status, 0);
    const std::string want = bom + without.out;
    const auto stdin_run = run_kiv({"fmt", "--stdin-filename", "a.kiv", "-"}, marked);
    EXPECT_EQ(stdin_run.status, 0);
    EXPECT_EQ(stdin_run.out, want);
    EXPECT_EQ(stdin_run.err, without.err);
    const int changed = want == marked ? 0 : 1;
    EXPECT_EQ(run_kiv({"fmt", "--check", "--stdin-filename", "a.kiv", "-"}, marked).status,
              changed);
    file("a.kiv", marked);
    const auto diff = run_kiv({"fmt", "--diff", "a.kiv"});
    EXPECT_EQ(diff.status, changed);
    if (changed != 0 && std::system("command -v patch > /dev/null") == 0) {
      file("a.diff", diff.out);
      EXPECT_EQ(std::system("patch -s -p1 < a.diff"), 0);
      EXPECT_EQ(read(path("a.kiv")), want);
      file("a.kiv", marked);
    }
    const auto written = run_kiv({"fmt", "a.kiv"});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(read(path("a.kiv")), want);
    EXPECT_EQ(run_kiv({"fmt", "--check", "a.kiv"}).status, 0);
  }
  const auto warned = run_kiv({"fmt", "-"}, bom + "  endif\nsub f\n");
  EXPECT_EQ(warned.out, bom + "endif\nsub f\n");
  EXPECT_EQ(warned.err,
            "-:1:3: avertissement: 'endif' ne ferme aucun bloc ouvert\n"
            "-:2:1: avertissement: bloc 'sub' non ferme\n");
}
