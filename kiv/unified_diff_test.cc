/*
 * Compares whole diffs, headers and hunk ranges included, with a table of expected texts.
 */
#include "unified_diff.h"

#include <gtest/gtest.h>

// A macro, so that it joins the string literals beside it.
#define NO_NEWLINE_MARK "\\ No newline at end of file\n"

TEST(UnifiedDiff, HunksContextAndLastLines) {
  struct Case {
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
  // EXPECT_EQ lets later cases run after a failure, which the name identifies.
  for (const Case &c : cases) EXPECT_EQ(unified_diff(c.before, c.after, "f"), c.want) << c.name;
}
