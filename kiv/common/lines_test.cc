/*
 * Checks the line cutter and the two strippers against tables of small texts. For each text the
 * lines are compared with the expected ones, then joined again to show that no byte is lost or
 * moved.
 */
#include "common/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

TEST(FeedLines, EachLineKeepsItsFeedAndTheLinesJoinBackIntoTheText) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {""}},
      {"\n", {"\n", ""}},
      {"a", {"a"}},
      {"a\nb", {"a\n", "b"}},
      {"a\n\nb\n", {"a\n", "\n", "b\n", ""}},
      // A carriage return ends no line here, alone or before a feed.
      {"a\r\nb\rc", {"a\r\n", "b\rc"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::vector<std::string_view> lines = feed_lines(c.text);
    EXPECT_EQ(lines, c.lines);
    std::string joined;
    for (std::string_view line : lines) {
      // Views into the text where each line is, not copies of it.
      EXPECT_EQ(line.data(), c.text.data() + joined.size());
      joined += line;
    }
    EXPECT_EQ(joined, c.text);
  }
}

// "a\r\r\n" loses its feed and one carriage return; "a\n\n" loses one feed only, since what then
// ends it is not a carriage return.
TEST(FeedLines, LineEndsComeOffOneAtATime) {
  const struct {
    std::string_view line, without_feed, without_line_end;
  } cases[] = {
      {"a\r\n", "a\r", "a"},       {"a\n", "a", "a"},       {"a\r", "a\r", "a"},
      {"a\r\r\n", "a\r\r", "a\r"}, {"a\n\n", "a\n", "a\n"}, {"", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(without_feed(c.line), c.without_feed);
    EXPECT_EQ(without_line_end(c.line), c.without_line_end);
  }
}
