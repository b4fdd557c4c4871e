/*
 * Runs the kivfmt driver inside the test process and checks three things together: its exit
 * status, the text it prints and the bytes left in the file. Each test writes a source into the
 * fixture's folder, passes its path to the driver and reads the file back. The expected print is
 * the written text plus one line feed, which the driver adds to standard output alone. The cases
 * run from refused command lines and failed reads or writes to sources that are not valid Kiv.
 */
#include "formatter/kivfmt_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formatter/engine.h"
#include "test_files.h"

namespace fs = std::filesystem;

using kiv_test::Outcome;

namespace {

Outcome kivfmt(std::vector<std::string> args) {
  return kiv_test::run_captured(kivfmt_run, "kivfmt", args);
}

using Kivfmt = kiv_test::FilesTest;

const char kUsage[] = "Usage: kivfmt [-kiv|-kiva] <source>\n";

}  // namespace

TEST_F(Kivfmt, UsageErrorsTouchNothing) {
  std::string p = file("a.kiv", "sub s\nx\n");
  // With two arguments the first must be exactly -kiv or -kiva, so a path in that place, as in {p,
  // "-kiv"}, gives mode 0 and the usage text.
  std::vector<std::vector<std::string>> bad = {{},         {p, p, p},  {"-KIV", p}, {"-kivb", p},
                                               {"-ki", p}, {"kiv", p}, {p, "-kiv"}, {p, p}};
  for (const auto &args : bad) {
    Outcome r = kivfmt(args);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, kUsage);
  }
  EXPECT_EQ(read(p), "sub s\nx\n");
}

TEST_F(Kivfmt, FormatsPrintsAndWritesBackInBothModes) {
  const struct {
    std::string source, printed, written;
  } cases[] = {
      {"sub s\nx // c\nlonger = 1 // d\nendsub\n",
       "sub s\n   x    // c\n   longer = 1   // d\nendsub\n",
       "sub s\n   x    // c\n   longer = 1   // d\nendsub"},
      {"", "\n", ""},  // an empty source stays empty
  };
  std::vector<std::string> paths;
  for (const auto &c : cases) {
    paths.push_back(file(std::to_string(paths.size()) + ".kiv", c.source));
    Outcome r = kivfmt({paths.back()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(read(paths.back()), c.written);
  }
  // The formatted file again: -kiv prints what the default printed, and -kiva
  // aligns the comments.
  const std::string &p = paths[0];
  EXPECT_EQ(kivfmt({"-kiv", p}).out, cases[0].printed);
  Outcome r = kivfmt({"-kiva", p});
  EXPECT_EQ(r.status, 0);
  // Both comments now start at column 16: 3 + 1 + 12 blanks for x, 3 + 10 + 3 for the longer line.
  EXPECT_EQ(read(p), "sub s\n   x            // c\n   longer = 1   // d\nendsub");
}

TEST_F(Kivfmt, ReadAndWriteFailures) {
  Outcome r = kivfmt({"-kiv"});  // one argument is always a path
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.out, "Erreur d'acces au fichier '-kiv'\n");
  r = kivfmt({"-kiv", dir_ + "/missing"});
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.out, "Erreur d'acces au fichier '" + dir_ + "/missing'\n");
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));

  // Readable but never writable, even as root.
  r = kivfmt({"/proc/self/comm"});
  EXPECT_EQ(r.status, -3);
  // The print comes before the write, so the message follows the formatted text and its line feed,
  // hence the search from a line feed on.
  EXPECT_NE(r.out.find("\nErreur lors de la MAJ du source formate '/proc/self/comm'\n"),
            std::string::npos);
}

TEST_F(Kivfmt, UnloadableRuleSetRewritesTheFileUnchanged) {
  const std::string text = "  sub s\r\n x\n\n";
  std::string p = file("a.kiv", text);
  init_env(&env);
  ajouter_regles_lex(&env, "kivlex", nullptr);
  Outcome r = kivfmt({p});
  // Withdrawn straight after the run, so that the rule set registered here does not outlast this
  // test.
  retirer_regles_lex(&env, "kivlex");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, text + "\n");
  EXPECT_EQ(read(p), text);
}

TEST_F(Kivfmt, TheShippedSamplesFormatToAFixpoint) {
  for (const char *name : {"sample.kiv", "sample-crlf.kiv"}) {
    std::string text = read(std::string(KIV_EXAMPLES_DIR) + "/" + name);
    ASSERT_FALSE(text.empty()) << name;
    std::string p = file(name, text);
    ASSERT_EQ(kivfmt({p}).status, 0);
    std::string once = read(p);
    ASSERT_EQ(kivfmt({p}).status, 0);
    EXPECT_EQ(read(p), once) << name;
    // CRLF line ends must survive where the sample has them, and must not appear where it has
    // none.
    EXPECT_EQ(once.find("\r\n") != std::string::npos, text.find("\r\n") != std::string::npos);
  }
}

namespace {

// The bytes of a text that formatting may not touch: all but blanks and
// line ends, in order.
std::string substance(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

TEST_F(Kivfmt, BadInputLosesNothing) {
  std::string binary;
  for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 131 + i / 7) & 0xff);
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "if x then\n";
  nested += "deepest\n";
  for (int i = 0; i < 200; ++i) nested += "endif\n";
  // The NUL text needs its explicit length, since a plain literal would stop at the first NUL; the
  // 27 bytes take in the literal's own closing NUL.
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"binary", binary},
      {"one line of 10 MB", std::string(10 << 20, 'x') + " // end"},
      {"a million empty lines, then code", std::string(1000000, '\n') + "x"},
      {"200 levels of nesting", nested},
      {"NUL bytes", std::string("sub s\n\0x = \"\0\" // \0\nendsub", 27)},
      {"invalid UTF-8", "x = \"\xc3\x28 \xe2\x82\" // \xf0\x28\x8c\xbc\n"},
      {"Latin-1 with the marks", "sub \xe9t\xe9\n\xfe\xfd = '\xfd\xfe' // \xfe\n endsub\n"},
  };
  for (const Case &c : cases) {
    std::string p = file("bad input.kiv", c.text);
    Outcome r = kivfmt({p});
    EXPECT_EQ(r.status, 0) << c.name;
    std::string out = read(p);
    EXPECT_EQ(substance(out), substance(c.text)) << c.name;
    EXPECT_EQ(r.out, out + "\n") << c.name;
  }
  std::string p = file("n.kiv", nested);
  kivfmt({p});
  // Each of the 200 levels indents by 3, so the innermost line has 600 blanks; the leading line
  // feed rules out a deeper indent.
  EXPECT_NE(read(p).find("\n" + std::string(600, ' ') + "deepest\n"), std::string::npos);
}

TEST_F(Kivfmt, PathsThatLookOdd) {
  Outcome r = kivfmt({dir_});
  EXPECT_EQ(r.status, -2);  // a directory
  std::string dashed = file("-x.kiv", "sub s\nx\n");
  fs::path before = fs::current_path();
  // Only a relative path can begin with a dash. The working directory belongs to the whole
  // process, so it is restored before anything is checked.
  fs::current_path(dir_);
  r = kivfmt({"-x.kiv"});  // one argument is always a path
  fs::current_path(before);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read(dashed), "sub s\n   x");
  std::string spaced = file("a b  c.kiv", "x\n");
  EXPECT_EQ(kivfmt({spaced}).status, 0);
}
