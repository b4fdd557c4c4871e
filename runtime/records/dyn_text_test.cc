#include <gtest/gtest.h>

#include <climits>

#include "test_files.h"
#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::test_env;

TEST(DynSubstr, Table) {
  struct Case {
    const char *name;
    int32_t start, count;
    std::string want;
  } cases[] = {
      {"middle", 2, 3, "cde"},
      {"to the end", 4, 2, "ef"},
      {"count past the end", 4, 100, "ef"},
      {"start at the end", 6, 1, ""},
      {"negative start", -1, 3, ""},
      {"negative count", 1, -1, ""},
      {"zero count", 1, 0, ""},
  };
  for (const Case &c : cases) {
    Dyn src("abcdef"), dst("junk");
    dynSubstr(test_env(), src.get(), dst.get(), c.start, c.count, 1, 0, '\n', 0);
    EXPECT_EQ(dst.str(), c.want) << c.name;
  }
  Dyn lines("ab\ncd"), dst;
  dynSubstr(test_env(), lines.get(), dst.get(), 1, 5, 2, 0, '\n', 0);
  EXPECT_EQ(dst.str(), "d");
}

TEST(DynIndexSz, AMatchBeyondInt32MaxIsAnErrorNotAbsent) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "a 2 GiB scan takes minutes with every read checked; other builds run it";
  kiv_test::MappedRecord d((int64_t{1} << 31) + 16, 'x');
  d.write(INT32_MAX, "ab");
  d.write(int64_t{INT32_MAX} + 4, "ab");
  EXPECT_EQ(dynIndexSz(test_env(), d.get(), "ab", 2, 1), INT32_MAX);
  EXPECT_EQ(dynIndexSz(test_env(), d.get(), "ab", 2, 2), -2);
}

TEST(DynEraseChangeIndex, Table) {
  Dyn d(std::string("a\r\nb\rc\0\r", 8));
  EXPECT_EQ(dynIndexSz(test_env(), d.get(), "\r\n", 2, 1), 1);
  EXPECT_EQ(dynIndexSz(test_env(), d.get(), "\r", 1, 2), 4);
  EXPECT_EQ(dynIndexSz(test_env(), d.get(), "\r", 1, 4), -1);
  EXPECT_EQ(dynIndexSz(test_env(), d.get(), "", 0, 1), -1);
  dynErase(test_env(), d.get(), "\r");
  EXPECT_EQ(d.str(), std::string("a\nbc\0", 5));
  EXPECT_EQ(dynIndexSz(test_env(), d.get(), "\r\n", 2, 1), -1);

  struct Case {
    std::string text, from, to;
    int32_t count;
    std::string want;
  } changes[] = {
      {"a\nb\n", "\n", "\r\n", 0, "a\r\nb\r\n"},
      {"a\nb\n", "\n", "\\n", 0, "a\\nb\\n"},
      {"aaaa", "aa", "b", 0, "bb"},
      {"aaaa", "a", "aa", 0, "aaaaaaaa"},  // no rescanning of what was put in
      {"x.x.x", ".", "", 1, "xx.x"},
      {"", "\n", "\\n", 0, ""},
      {"abc", "", "z", 0, "abc"},
      {"a.b.c.d", ".", "::", 2, "a::b::c.d"},  // the occurrences after the last taken stay
      {".a.", ".", "<>", 0, "<>a<>"},
      {"aaa", "aa", "bbb", 0, "bbba"},  // overlapping occurrences: the leftmost is taken
      {"abababa", "aba", "xyzw", 0, "xyzwbxyzw"},
      {"x\r\ny\r\n", "\r\n", "\n", 0, "x\ny\n"},
  };
  for (const Case &c : changes) {
    Dyn t(c.text);
    dynChange(test_env(), t.get(), c.from.c_str(), c.to.c_str(), c.count);
    EXPECT_EQ(t.str(), c.want) << c.text;
  }

  // Texts that lie in the record itself, and a text of many lines, rewritten
  // in its own room, growing and shrinking.
  Dyn self("a-b");
  EXPECT_EQ(dynChange(test_env(), self.get(), "-", self->data, 0), 1);
  EXPECT_EQ(self.str(), "aa-bb");
  EXPECT_EQ(dynChange(test_env(), self.get(), self->data + 2, "", 0), 1);  // "-bb"
  EXPECT_EQ(self.str(), "aa");
  std::string lines, crlf;
  for (int i = 0; i < 100000; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    crlf += "line " + std::to_string(i) + "\r\n";
  }
  Dyn big(lines);
  EXPECT_EQ(dynChange(test_env(), big.get(), "\n", "\r\n", 0), 100000);
  EXPECT_EQ(big.str(), crlf);
  dynErase(test_env(), big.get(), "\r");
  EXPECT_EQ(big.str(), lines);
}

TEST(DynFmtTrim, Table) {
  Dyn src("abc"), dst;
  dynFmt(test_env(), src.get(), dst.get(), "R", " ", 6);
  EXPECT_EQ(dst.str(), "   abc");
  dynFmt(test_env(), src.get(), dst.get(), "L", " ", 8);
  EXPECT_EQ(dst.str(), "abc     ");
  dynFmt(test_env(), src.get(), dst.get(), "R", " ", 2);  // never cuts
  EXPECT_EQ(dst.str(), "abc");
  dynFmt(test_env(), src.get(), src.get(), "R", "*", 4);  // into itself
  EXPECT_EQ(src.str(), "*abc");

  Dyn t("  a b \t  ");
  dynTrim(test_env(), t.get(), dst.get(), " ", 2);
  EXPECT_EQ(dst.str(), "  a b \t");
  dynTrim(test_env(), t.get(), dst.get(), " \t", 3);
  EXPECT_EQ(dst.str(), "a b");
  dynTrim(test_env(), t.get(), dst.get(), " ", 1);
  EXPECT_EQ(dst.str(), "a b \t  ");
  Dyn blanks("   ");
  dynTrim(test_env(), blanks.get(), dst.get(), " ", 2);
  EXPECT_EQ(dst.str(), "");
}

TEST(DynToNum, Table) {
  struct Case {
    std::string text;
    int32_t opts, want;
    int64_t status;
  } cases[] = {
      {"85", 0, 85, 0},
      {"0", 0, 0, 0},
      {"", 0, -1, 1},
      {"12a", 0, -1, 1},
      {" 12 ", 0, -1, 1},
      {" 12\t", 1, 12, 0},
      {"-12", 0, -1, 1},
      {"-12", 4, -12, 0},
      {" +7 ", 5, 7, 0},
      {"2147483647", 0, INT32_MAX, 0},
      {"2147483648", 0, -1, 2},
      {"-2147483648", 4, INT32_MIN, 0},
      {"-2147483649", 4, -1, 2},
      {"99999999999999999999999", 0, -1, 2},
      {"-", 4, -1, 1},
  };
  for (const Case &c : cases) {
    Dyn d(c.text);
    EXPECT_EQ(dynToNum(test_env(), d.get(), -1, c.opts), c.want) << "'" << c.text << "'";
    EXPECT_EQ(d->status, c.status) << "'" << c.text << "'";
  }
}

// Short copies out of a record move a whole block when both records have
// room: every length, from every place (up to the very end of the source's
// room), gives exactly the bytes asked for and a NUL after them, into a
// record that held longer text, and into the source itself.
TEST(DynSubstr, ShortCopiesOfEveryLengthFromEveryPlaceAreExact) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  Dyn src(text), dst;
  for (int32_t start = 0; start <= 200; start += 7) {
    for (int32_t count = 0; count <= 70; ++count) {
      dynLet(test_env(), dst.get(), std::string(100, '#').c_str(), 100);
      dynSubstr(test_env(), src.get(), dst.get(), start, count, 1, 0, '\n', 0);
      const std::string want =
          start < 200 ? text.substr(static_cast<size_t>(start), static_cast<size_t>(count)) : "";
      ASSERT_EQ(dst.str(), want) << start << "+" << count;
      ASSERT_EQ(dst->data[dst->len], 0) << start << "+" << count;
    }
  }
  dynSubstr(test_env(), src.get(), src.get(), 3, 5, 1, 0, '\n', 0);
  EXPECT_EQ(src.str(), "defgh");
}

// Short texts and fills are written as whole blocks: every length of text
// and fill on both sides of a block's size gives exactly the text and the
// fill, into a record that held a longer text.
TEST(DynFmt, EveryShortTextAndFillIsExact) {
  Dyn src, dst;
  for (int32_t len = 0; len <= 70; ++len) {
    std::string text;
    for (int32_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26);
    src.set(text);
    for (int32_t pad = 1; pad <= 70; ++pad) {
      for (const char *align : {"R", "L"}) {
        dst.set(std::string(200, '#'));
        dynFmt(test_env(), src.get(), dst.get(), align, "-", len + pad);
        const std::string fill(static_cast<size_t>(pad), '-');
        ASSERT_EQ(dst.str(), align[0] == 'R' ? fill + text : text + fill)
            << align << len << "+" << pad;
        ASSERT_EQ(dst->data[dst->len], 0);
      }
    }
  }
}
