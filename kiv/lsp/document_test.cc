#include "lsp/document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The line starts of a text, found the slow and obvious way.
std::vector<size_t> starts_of(std::string_view t) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == '\n' || (t[i] == '\r' && (i + 1 == t.size() || t[i + 1] != '\n')))
      starts.push_back(i + 1);
  return starts;
}

void expect_lines(const Document &d) {
  const std::vector<size_t> expected = starts_of(d.text());
  ASSERT_EQ(d.line_count(), expected.size()) << d.text();
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(d.line_start(i), expected[i]) << i;
}

TEST(Document, LineEndsAsTheProtocolCountsThem) {
  const Document d("a\r\nb\rc\n\r\n\r");
  EXPECT_EQ(d.line_count(), 6u);
  const std::vector<std::string> lines = {"a", "b", "c", "", "", ""};
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(d.line_text(i), lines[i]) << i;
}

TEST(Document, IncrementalReplacementsKeepLineStarts) {
  // Random edits of texts made of line ends and a few letters, where a CR
  // and a LF meet or part at every edge of an edit.
  std::mt19937 rng(26);
  const std::string alphabet = "\r\n\r\nab";
  auto random_text = [&](size_t max) {
    std::string s(rng() % (max + 1), 'x');
    for (char &c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text = random_text(12);
    Document d(text);
    for (int step = 0; step < 20; ++step) {
      const size_t from = rng() % (text.size() + 1);
      const size_t to = from + rng() % (text.size() - from + 1);
      const std::string with = random_text(4);
      d.replace(from, to, with);
      text.replace(from, to - from, with);
      ASSERT_EQ(d.text(), text);
      expect_lines(d);
    }
  }
}

TEST(Document, PositionsInBothEncodings) {
  // "é" is 2 bytes and 1 UTF-16 unit, the emoji 4 bytes and 2 units.
  const Document d("a\xC3\xA9\xF0\x9F\x98\x80z\r\nq");
  struct Case {
    Encoding e;
    Position p;
    size_t offset;
  } cases[] = {
      {Encoding::utf16, {0, 0}, 0}, {Encoding::utf16, {0, 2}, 3},  {Encoding::utf16, {0, 4}, 7},
      {Encoding::utf16, {0, 5}, 8}, {Encoding::utf16, {0, 99}, 8}, {Encoding::utf16, {1, 1}, 11},
      {Encoding::utf8, {0, 3}, 3},  {Encoding::utf8, {0, 8}, 8},   {Encoding::utf8, {2, 0}, 11},
  };
  for (const Case &c : cases) {
    size_t offset = 0;
    ASSERT_TRUE(d.offset_of(c.p, c.e, &offset)) << c.p.line << ":" << c.p.character;
    EXPECT_EQ(offset, c.offset) << c.p.line << ":" << c.p.character;
  }
  // Halfway through the emoji counts as its start, in either encoding: an
  // edit there would cut a character and turn the text into bytes that no
  // client can be sent back.
  size_t offset = 0;
  ASSERT_TRUE(d.offset_of({0, 3}, Encoding::utf16, &offset));
  EXPECT_EQ(offset, 3u);
  for (int64_t inside : {4, 5, 6}) {
    ASSERT_TRUE(d.offset_of({0, inside}, Encoding::utf8, &offset));
    EXPECT_EQ(offset, 3u) << inside;
  }
  ASSERT_TRUE(d.offset_of({0, 2}, Encoding::utf8, &offset));
  EXPECT_EQ(offset, 1u);  // inside the "é"
  EXPECT_EQ(d.position_of(7, Encoding::utf16).character, 4);
  EXPECT_EQ(d.position_of(5, Encoding::utf16).character, 2);  // inside the emoji
  EXPECT_EQ(d.position_of(9, Encoding::utf16).character, 5);  // between CR and LF
  EXPECT_EQ(d.position_of(11, Encoding::utf8).line, 1);
  for (Position outside : {Position{3, 0}, Position{2, 1}, Position{-1, 0}, Position{0, -1}})
    EXPECT_FALSE(d.offset_of(outside, Encoding::utf16, &offset)) << outside.line;
}

}  // namespace
