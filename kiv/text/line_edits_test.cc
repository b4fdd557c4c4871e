// Edits of the lines that change, and the text they make.
#include "text/line_edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FormattingEdits, OneLineChangedGivesOneEditOnIt) {
  const std::string before = "a\n  b\nc\xC3\xA9\n", after = "a\n   b\nc\xC3\xA9";
  const std::vector<ByteEdit> edits = minimal_edits(before, after);
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].from, 4u);  // after the blanks it keeps
  EXPECT_EQ(edits[0].to, 4u);
  EXPECT_EQ(edits[0].text, " ");
  EXPECT_EQ(edits[1].from, before.size() - 1);  // the last line feed
  EXPECT_EQ(edits[1].to, before.size());
  // A cut is never inside a character: "é" and "è" share their first byte.
  const std::vector<ByteEdit> accents = minimal_edits("x\xC3\xA9", "x\xC3\xA8");
  ASSERT_EQ(accents.size(), 1u);
  EXPECT_EQ(accents[0].from, 1u);
  EXPECT_EQ(accents[0].text, "\xC3\xA8");
}

TEST(FormattingEdits, ChosenLinesOnlyAndTheirLineEndsKept) {
  const std::string before = "a\r\n b\r\n  c\n", after = "a\n   b\n   c\n";
  const struct {
    std::vector<bool> lines;
    std::string edited;
  } cases[] = {
      {{}, before},
      {{false, true}, "a\r\n   b\r\n  c\n"},
      {{true, false, true}, "a\r\n b\r\n   c\n"},
      // The empty last line, and one past the end, change nothing.
      {{false, false, false, true, true}, before},
  };
  for (const auto &c : cases)
    EXPECT_EQ(edited_text(before, line_edits(before, after, c.lines)), c.edited);
  EXPECT_EQ(edited_text(before, minimal_edits(before, after)), after);
  EXPECT_EQ(edited_text(before, line_edits(before, after, {true, true, true})),
            "a\r\n   b\r\n   c\n");
}

}  // namespace
