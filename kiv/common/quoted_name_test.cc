/*
 * Checks how names are quoted, first by calling the functions on tables of names, then by having
 * bash read the quoted form back, and last by running kiv commands on files whose names hold
 * control bytes. The command tests build their files and expected paths under the fixture's
 * directory, and compare output with the exact quoted text.
 */
#include "common/quoted_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kiv_test_support.h"
#include "test_files.h"

TEST(QuotedName, OnlyNamesWithControlBytesAreQuoted) {
  const struct {
    std::string name, printed;
  } cases[] = {
      {"src/a b.kiv", "src/a b.kiv"},  // as before: spaces and quotes alone stay
      {"it's.kiv", "it's.kiv"},
      {"\xc3\xa9t\xc3\xa9.kiv", "\xc3\xa9t\xc3\xa9.kiv"},
      {"a\033[2Jb", "'a'$'\\033''[2Jb'"},
      {"x.kiv\nforged.kiv", "'x.kiv'$'\\n''forged.kiv'"},
      {"\t\r\x7f", "$'\\t\\r\\177'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
      {std::string("a\0b", 3), "'a'$'\\000''b'"},
  };
  for (const auto &c : cases) EXPECT_EQ(quoted_name(c.name), c.printed) << c.printed;
}

TEST(QuotedName, PatchPathsAreQuotedAsC) {
  const struct {
    std::string path, printed;
  } cases[] = {
      {"a/src/a b.kiv", "a/src/a b.kiv"},   {"a/it's.kiv", "a/it's.kiv"},
      {"a/\xc3\xa9.kiv", "a/\xc3\xa9.kiv"}, {"a/t\tn\nq\"b\\.kiv", "\"a/t\\tn\\nq\\\"b\\\\.kiv\""},
      {"b/\033\x7f", "\"b/\\033\\177\""},
  };
  for (const auto &c : cases) EXPECT_EQ(quoted_patch_path(c.path), c.printed) << c.printed;
}

// What is printed is what a shell reads back as the very name.
TEST(QuotedName, AShellReadsTheNameBack) {
  // mkstemp replaces the X's in place, so the array must be writable; the descriptor is closed
  // because the shell opens the file by name.
  char out[] = "/tmp/kiv-quoted-XXXXXX";
  const int fd = mkstemp(out);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const std::string name : {"a\033[2Jb", "x.kiv\nforged.kiv", "it's\n\x01", "\x7f'"}) {
    FILE *shell = popen(("bash -s > " + std::string(out)).c_str(), "w");
    ASSERT_NE(shell, nullptr);
    // The command reaches bash on its standard input, so only bash parses the quoting; printf %s
    // adds no line feed, which would spoil the comparison.
    std::fputs(("printf %s " + quoted_name(name) + "\n").c_str(), shell);
    // pclose waits for the shell to end, so the file is complete when it is read below.
    EXPECT_EQ(pclose(shell), 0);
    std::ifstream in(out, std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, name) << quoted_name(name);
  }
  unlink(out);
}

// Where kiv prints names: a name that would clear the screen or forge a
// line of --check output prints quoted, ordinary ones as they are.
class KivNames : public kiv_test::FilesTest {};

TEST_F(KivNames, CommandsPrintNamesWithControlBytesQuoted) {
  const std::string tree = path("t");
  std::filesystem::create_directories(tree);
  // The unindented body makes both files ones that --check reports, with status 1.
  const std::string forged = file("t/x.kiv\nforged.kiv", "sub s\nx\nendsub\n"),
                    plain = file("t/plain name.kiv", "sub s\nx\nendsub\n");
  auto r = kiv_test::run_kiv({"fmt", "--check", tree});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, plain + "\n'" + tree + "/x.kiv'$'\\n''forged.kiv'\n");
  r = kiv_test::run_kiv({"fmt", "--diff", forged});
  // Patch headers quote as patch tools read back: no line between them.
  const std::string headers = r.out.substr(0, r.out.find("\n@@"));
  // The leading slash of the directory is dropped because "a/" or "b/" goes before it; the closing
  // double quote is part of this string, the opening one is added in front of each prefix.
  const std::string quoted = dir_.substr(1) + "/t/x.kiv\\nforged.kiv\"";
  EXPECT_EQ(headers, "--- \"a/" + quoted + "\n+++ \"b/" + quoted);

  // No file is created at this path, so each command must fail and name it.
  const std::string clear = path("\033[2J.kiv");
  r = kiv_test::run_kiv({"fmt", clear});
  EXPECT_EQ(r.err, "kiv fmt: '" + dir_ + "/'$'\\033''[2J.kiv': fichier introuvable\n");
  r = kiv_test::run_kiv({"conv", "hex", clear});
  EXPECT_EQ(r.err, "kiv conv: '" + dir_ + "/'$'\\033''[2J.kiv': fichier introuvable\n");
  r = kiv_test::run_kiv({"lex", clear});
  EXPECT_EQ(r.err, "kiv lex: '" + dir_ + "/'$'\\033''[2J.kiv': fichier introuvable\n");
  const std::string rules = file("\033[2J.rules", "word 1 [9-0]\n");
  r = kiv_test::run_kiv({"lex", rules});
  // Column 9 is the '9' that opens the reversed range in "word 1 [9-0]".
  EXPECT_EQ(r.err.substr(0, r.err.find(": intervalle")), "'" + dir_ + "/'$'\\033''[2J.rules':1:9");
}

// A parse error on a long line shows a window of it around the caret.
TEST_F(KivNames, LexShowsAWindowOfALongLine) {
  const std::string pad(100000, ' ');
  const std::string long_rules = file("long.rules", "word 1 [a-z]+\nnum 2" + pad + "[9-0] x\n");
  const auto r = kiv_test::run_kiv({"lex", long_rules});
  EXPECT_EQ(r.status, 2);
  // "num 2" takes 5 columns, the padding 100000 and '[' one, so the '9' is at column 100007. In
  // the window, "..." (3), 59 spaces and '[' make the 63 columns before the caret.
  EXPECT_EQ(r.err, long_rules + ":2:" + std::to_string(6 + pad.size() + 1) +
                       ": intervalle inverse (statut 4)\n..." + pad.substr(0, 59) + "[9-0] x\n" +
                       std::string(63, ' ') + "^\n");
}
