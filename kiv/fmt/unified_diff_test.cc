/*
 * Compares the text that unified_diff, diff_path and colored_diff return with strings written out
 * in full, so a change of one byte in a hunk range, a header or an escape code fails here. Table
 * rows run through one loop each, which prints the row's name or path on failure. No file is read,
 * but the header paths depend on the process's current directory.
 */
#include "fmt/unified_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The line feed before the mark, at the end of the literal ahead of it, comes from put_line too:
// the text's own line has none.
#define NO_NEWLINE_MARK "\\ No newline at end of file\n"

TEST(UnifiedDiff, HunksContextAndLastLines) {
  struct Case {
    // The 6 and 7 line rows sit on either side of the merge limit: after a change at index 0 the
    // scan reaches index 0 + 2 * 3 + 1 = 7, so a change at 7 joins the hunk and one at 8 opens its
    // own.
    const char *name, *before, *after, *want;
  } cases[] = {
      {"equal", "a\nb", "a\nb", ""},
      {"one change in the middle keeps 3 lines each side", "1\n2\n3\n4\n5\n6\n7\n8\n9",
       "1\n2\n3\n4\nX\n6\n7\n8\n9",
       "--- a/f\n+++ b/f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
      {"changes 6 lines apart share a hunk", "a\n1\n2\n3\n4\n5\n6\nb", "A\n1\n2\n3\n4\n5\n6\nB",
       "--- a/f\n+++ b/f\n@@ -1,8 +1,8 @@\n-a\n+A\n 1\n 2\n 3\n 4\n 5\n 6\n-b\n" NO_NEWLINE_MARK
       "+B\n" NO_NEWLINE_MARK},
      {"changes 7 lines apart do not", "a\n1\n2\n3\n4\n5\n6\n7\nb", "A\n1\n2\n3\n4\n5\n6\n7\nB",
       "--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n "
       "7\n-b\n" NO_NEWLINE_MARK "+B\n" NO_NEWLINE_MARK},
      {"a run shows its old lines, then its new ones", "x\ny\nz", " x\n y\nz",
       "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n-x\n-y\n+ x\n+ y\n z\n" NO_NEWLINE_MARK},
      {"only the final line feed goes", "a\nb\n", "a\nb",
       "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n" NO_NEWLINE_MARK},
      {"trailing lines removed", "a\n\n\n", "a",
       "--- a/f\n+++ b/f\n@@ -1,3 +1 @@\n-a\n-\n-\n+a\n" NO_NEWLINE_MARK},
      {"from nothing", "", "a", "--- a/f\n+++ b/f\n@@ -0,0 +1 @@\n+a\n" NO_NEWLINE_MARK},
  };
  for (const Case &c : cases) EXPECT_EQ(unified_diff(c.before, c.after, "f"), c.want) << c.name;
}

// Header paths that git apply and patch -p1 take, from the current
// directory.
TEST(UnifiedDiff, HeaderPaths) {
  // Taken at run time, so that the absolute row lies below the current directory wherever the test
  // is started.
  const std::string here = std::filesystem::current_path().string();
  const struct {
    std::string path, want;
  } cases[] = {
      {"a.kiv", "a.kiv"},
      {"./src/./a.kiv", "src/a.kiv"},
      {"src//sub///a.kiv", "src/sub/a.kiv"},
      {"src/../a.kiv", "a.kiv"},
      {here + "/src/a.kiv", "src/a.kiv"},
      {"/elsewhere//x/a.kiv", "elsewhere/x/a.kiv"},
      {"-", "-"},
  };
  for (const auto &c : cases) EXPECT_EQ(diff_path(c.path), c.want) << c.path;
  EXPECT_EQ(unified_diff("x", "y", "./a.kiv").rfind("--- a/a.kiv\n+++ b/a.kiv\n", 0), 0u);
}

// Colours go by line kind: a removed line that looks like a header is
// still a removed line.
TEST(UnifiedDiff, Colours) {
  // The removed line prints as "---- x" and the added one as "+++ x"; colored_diff tells them from
  // headers by counting the first two lines, not by their text.
  const std::string diff = unified_diff("--- x\nsame\n", "++ x\nsame\n", "f");
  EXPECT_EQ(colored_diff(diff),
            "\033[1m--- a/f\033[m\n\033[1m+++ b/f\033[m\n\033[36m@@ -1,2 +1,2 @@\033[m\n"
            "\033[31m---- x\033[m\n\033[32m+++ x\033[m\n same\n");
}
