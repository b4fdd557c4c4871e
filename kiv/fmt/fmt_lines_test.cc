// kiv fmt --lines: only the lines named take their formatted form, in
// every mode, with every line end kept as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmt;
using kiv_test::run_kiv;

const std::string kText = "if x then\ny = 1\nz = 2\nendif\n";
const std::string kCrlfText = "if x then\r\ny = 1\r\nz = 2\r\nendif\r\n";

TEST_F(KivFmt, LinesFormatsOnlyTheLinesNamedInEveryMode) {
  const struct {
    std::string text;
    // Values for --lines, counted from 1 with both ends included: 2:2 is the second line alone. An
    // end past the text, as in 3:40, is accepted.
    std::vector<std::string> ranges;
    std::string formatted;
  } cases[] = {
      {kText, {"2:2"}, "if x then\n   y = 1\nz = 2\nendif\n"},
      {kText, {"3:3"}, "if x then\ny = 1\n   z = 2\nendif\n"},
      {kText, {"1:1"}, kText},  // a line already formatted
      // Ranges that overlap, and one past the last line.
      {kText, {"2:3", "3:40"}, "if x then\n   y = 1\n   z = 2\nendif\n"},
      {kText, {"5:9"}, kText},
      {kText, {"1:4"}, "if x then\n   y = 1\n   z = 2\nendif\n"},  // its line end kept
      {kCrlfText, {"2:2"}, "if x then\r\n   y = 1\r\nz = 2\r\nendif\r\n"},
      {kCrlfText, {"2:4"}, "if x then\r\n   y = 1\r\n   z = 2\r\nendif\r\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines;
    for (const std::string &r : c.ranges) lines.insert(lines.end(), {"--lines", r});
    const std::string trace = testing::PrintToString(c.text) + " " + c.ranges.front();
    // Takes the arguments by value and slips the ranges in after the subcommand, so one lines
    // vector serves all the runs of a case.
    const auto with = [&lines](std::vector<std::string> args) {
      args.insert(args.begin() + 1, lines.begin(), lines.end());
      return args;
    };
    // False for 1:1 and 5:9, where --check and --diff must report nothing and return 0.
    const bool changes = c.formatted != c.text;

    const auto piped = run_kiv(with({"fmt", "-"}), c.text);
    EXPECT_EQ(piped.status, 0) << trace;
    EXPECT_EQ(piped.out, c.formatted) << trace;
    // The lines formatted are formatted: a second run changes nothing.
    const auto again = run_kiv(with({"fmt", "--check", "-"}), c.formatted);
    EXPECT_EQ(again.status, 0) << trace << again.out;

    const std::string f = file("a.kiv", c.text);
    const auto check = run_kiv(with({"fmt", "--check", f}));
    EXPECT_EQ(check.status, changes ? 1 : 0) << trace;
    EXPECT_EQ(check.out, changes ? f + "\n" : "") << trace;
    const auto diff = run_kiv(with({"fmt", "--diff", f}));
    EXPECT_EQ(diff.status, changes ? 1 : 0) << trace;
    EXPECT_EQ(diff.out.empty(), !changes) << trace;
    // Has to come before the writing run: it shows that --check and --diff left the file alone.
    EXPECT_EQ(read(f), c.text) << trace;
    const auto written = run_kiv(with({"fmt", f}));
    EXPECT_EQ(written.status, 0) << trace << written.err;
    EXPECT_EQ(read(f), c.formatted) << trace;
  }
}

TEST_F(KivFmt, LinesNameTheLinesOfOneText) {
  // Two files, because ranges can't say which of several texts they mean.
  const std::string a = file("a.kiv", kText), b = file("b.kiv", kText);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"fmt", "--lines", "0:2", "-"},
       "--lines attend DEBUT:FIN, des lignes de 1 avec DEBUT <= FIN, pas '0:2'"},
      {{"fmt", "--lines", "3:2", a},
       "--lines attend DEBUT:FIN, des lignes de 1 avec DEBUT <= FIN, pas '3:2'"},
      {{"fmt", "--lines=2", a},
       "--lines attend DEBUT:FIN, des lignes de 1 avec DEBUT <= FIN, pas '2'"},
      {{"fmt", "--lines", "-1:2", a},
       "--lines attend DEBUT:FIN, des lignes de 1 avec DEBUT <= FIN, pas '-1:2'"},
      {{"fmt", "--lines"}, "--lines attend DEBUT:FIN, des lignes de 1 avec DEBUT <= FIN, pas ''"},
      {{"fmt", "--lines", "1:2", a, b},
       "--lines ne vaut que pour un seul fichier ou l'entree standard"},
      {{"fmt", "--lines", "1:2", path("")},
       "--lines ne vaut que pour un seul fichier ou l'entree standard"},
  };
  for (const auto &c : cases) {
    const auto r = run_kiv(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, "kiv fmt: " + c.message + "\nAide : kiv fmt --help\n");
  }
  // The refusal comes before any writing, so even a.kiv, named with a valid range, keeps its
  // bytes.
  EXPECT_EQ(read(a), kText);
  EXPECT_EQ(read(b), kText);
}

}  // namespace
