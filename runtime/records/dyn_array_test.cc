#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "digits.h"
#include "test_files.h"
#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::FM;
using kiv_test::test_env;
using kiv_test::VM;

namespace {

struct FieldCase {
  const char *name;
  std::string text;
  int32_t field, value, fs, vs, count;
  std::string want;
};

}  // namespace

TEST(DynField, Table) {
  const std::string rec = "a" + VM + "b" + VM + "c" + FM + FM + std::string("d\0x", 3) + FM;
  const FieldCase cases[] = {
      {"whole first field", rec, 1, 0, 254, 253, 1, "a" + VM + "b" + VM + "c"},
      {"a value", rec, 1, 2, 254, 253, 1, "b"},
      {"two values", rec, 1, 2, 254, 253, 2, "b" + VM + "c"},
      {"count past the end stops there", rec, 1, 3, 254, 253, 9, "c"},
      {"empty field", rec, 2, 0, 254, 253, 1, ""},
      {"nul is data", rec, 3, 0, 254, 253, 1, std::string("d\0x", 3)},
      {"empty field after a trailing mark", rec, 4, 0, 254, 253, 1, ""},
      {"missing field", rec, 5, 0, 254, 253, 1, ""},
      {"missing value", rec, 1, 4, 254, 253, 1, ""},
      {"field zero", rec, 0, 0, 254, 253, 1, ""},
      {"negative value", rec, 1, -1, 254, 253, 1, ""},
      {"two fields", rec, 1, 0, 254, 253, 2, "a" + VM + "b" + VM + "c" + FM},
      {"first line, line feeds", "x,y\nz", 1, 0, '\n', 0, 1, "x,y"},
      {"item after a comma", "x,y\nz", 1, 2, '\n', ',', 1, "y"},
      {"marks are data under other separators", "p\xfeq,r", 1, 1, '\n', ',', 1, "p\xfeq"},
      {"no line feed: the whole text", "abc", 1, 0, '\n', 0, 1, "abc"},
  };
  for (const FieldCase &c : cases) {
    Dyn src(c.text), dst("junk");
    dynField(test_env(), src.get(), dst.get(), c.field, c.value, c.fs, c.vs, c.count);
    EXPECT_EQ(dst.str(), c.want) << c.name;
  }
}

TEST(DynStoreSz, Table) {
  struct Case {
    const char *name;
    std::string text;
    int32_t field, value;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"into empty", "", 1, 0, "x", "x"},
      {"creates missing fields empty", "", 3, 0, "x", "\n\nx"},
      {"replaces a middle field", "a\nb\nc", 2, 0, "BB", "a\nBB\nc"},
      {"replaces the last field", "a\nb", 2, 0, "", "a\n"},
      {"after a trailing separator", "a\n", 2, 0, "b", "a\nb"},
      {"a value", "a,b\nc", 1, 2, "X", "a,X\nc"},
      {"creates missing values", "a\nc", 1, 3, "X", "a,,X\nc"},
      {"a value of an empty field", "\nc", 1, 2, "X", ",X\nc"},
      {"a value of a missing field", "a", 3, 2, "X", "a\n\n,X"},
      {"nul and marks as data", "a", 2, 0, std::string("\0\xfe\xfd", 3),
       std::string("a\n\0\xfe\xfd", 5)},
  };
  for (const Case &c : cases) {
    Dyn d(c.text);
    ASSERT_EQ(dynStoreSz(test_env(), d.get(), c.field, c.value, c.bytes.data(),
                         static_cast<int32_t>(c.bytes.size()), '\n', ','),
              0)
        << c.name;
    EXPECT_EQ(d.str(), c.want) << c.name;
    EXPECT_EQ(d->data[d->len], 0) << c.name;
  }
  Dyn d("a");
  EXPECT_NE(dynStoreSz(test_env(), d.get(), 0, 0, "x", 1, '\n', ','), 0);
  EXPECT_EQ(d.str(), "a");
}

TEST(DynStoreSz, HintStaysRightAcrossOtherChangesAndOutOfOrderStores) {
  Dyn d;
  std::vector<std::string> want;
  for (int i = 1; i <= 50; ++i) {
    std::string line = "line" + std::to_string(i);
    dynStoreSz(test_env(), d.get(), i, 0, line.c_str(), -1, '\n', 0);
    want.push_back(line);
  }
  dynStoreSz(test_env(), d.get(), 10, 0, "ten", -1, '\n', 0);  // back before the hint
  want[9] = "ten";
  dynLet(test_env(), d.get(), d->data, static_cast<int32_t>(d->len));  // a change elsewhere
  dynStoreSz(test_env(), d.get(), 52, 0, "last", -1, '\n', 0);
  want.push_back("");
  want.push_back("last");
  std::string joined;
  for (size_t i = 0; i < want.size(); ++i) joined += (i ? "\n" : "") + want[i];
  EXPECT_EQ(d.str(), joined);
  // Storing a field from the record's own bytes.
  dynStoreSz(test_env(), d.get(), 3, 0, d->data, 5, '\n', 0);
  EXPECT_EQ(d.str().substr(0, 18), "line1\nline2\nline1\n");
}

// Bytes stored that hold the separator make more fields than were asked
// for: later stores count them.
TEST(DynStoreSz, StoredSeparatorsCountAsFields) {
  struct Case {
    int32_t first_field, value;
    const char *want;
  } cases[] = {
      {2, 0, "\na\nb\nc\nz"},
      {4, 0, "\n\n\na\nb\nc\nz"},
      {1, 2, "a\nb\nc\n;z"},
  };
  for (const Case &c : cases) {
    Dyn d;
    dynStoreSz(test_env(), d.get(), c.first_field, 0, "a\nb\nc", -1, '\n', ';');
    dynStoreSz(test_env(), d.get(), c.first_field + 3, c.value, "z", -1, '\n', ';');
    EXPECT_EQ(d.str(), c.want) << c.first_field << " " << c.value;
  }
}

TEST(DynLocateAndCount, Table) {
  Dyn d("blank,1,end,2,endif,3,xendif,endif2,endif\nend,9");
  struct Case {
    const char *text;
    int32_t field, want;
  } locate[] = {{"blank", 1, 1}, {"end", 1, 3},     {"endif", 1, 5}, {"3", 1, 6},
                {"en", 1, 0},    {"nothere", 1, 0}, {"9", 2, 2},     {"end", 3, 0},
                {"", 1, 0},      {"2,endif", 1, 0}, {"ndif", 1, 0},  {"endif2", 1, 8},
                {"9\nend", 1, 0}};
  for (const Case &c : locate)
    EXPECT_EQ(dynLocateSz(test_env(), d.get(), c.text, ',', c.field, '\n'), c.want) << c.text;
  for (const auto &[text, pos] :
       {std::pair<const char *, int32_t>{"a,,b", 2}, {"a,b,", 3}, {",a", 1}}) {
    Dyn empty_value(text);
    EXPECT_EQ(dynLocateSz(test_env(), empty_value.get(), "", ',', 1, '\n'), pos) << text;
  }
  // A long field, where items are skipped a block at a time.
  std::string many;
  for (int i = 0; i < 300; ++i) many += (i ? "," : "") + std::to_string(i);
  Dyn long_field(many), value;
  EXPECT_EQ(dynLocateSz(test_env(), long_field.get(), "257", ',', 1, '\n'), 258);
  for (int32_t pos : {1, 16, 17, 100, 300}) {
    dynField(test_env(), long_field.get(), value.get(), 1, pos, '\n', ',', 1);
    EXPECT_EQ(value.str(), std::to_string(pos - 1)) << pos;
  }
  dynField(test_env(), long_field.get(), value.get(), 1, 301, '\n', ',', 1);
  EXPECT_EQ(value.str(), "");

  Dyn rec("x" + VM + VM + "y" + FM + FM + "z");
  EXPECT_EQ(dynDcount(test_env(), rec.get(), 253, 1, 254), 3);
  EXPECT_EQ(dynDcount(test_env(), rec.get(), 253, 2, 254), 0);  // empty field
  EXPECT_EQ(dynDcount(test_env(), rec.get(), 253, 3, 254), 1);
  EXPECT_EQ(dynDcount(test_env(), rec.get(), 253, 4, 254), 0);  // missing field
}

TEST(DynDcount, ACountAboveInt32MaxIsAnErrorNotAWrappedNumber) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "a 2 GiB scan takes minutes with every read checked; other builds run it";
  // INT32_MAX value marks: a field of INT32_MAX + 1 values.
  const kiv_test::MappedRecord field(INT32_MAX, static_cast<char>(KIV_VALUE_MARK));
  EXPECT_EQ(dynDcount(test_env(), field.get(), KIV_VALUE_MARK, 1, KIV_FIELD_MARK), -1);
}

TEST(DynRemove, TakesEveryItemOnceAndRewinds) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {std::string("\0\xfe\n\xfd", 4), {std::string("\0\xfe", 2), "\xfd"}},
  };
  for (const Case &c : cases) {
    Dyn src(c.text), item;
    for (int pass = 0; pass < 2; ++pass) {
      dynRemove(test_env(), src.get(), nullptr, 0, -1);
      std::vector<std::string> got;
      while (dynRemove(test_env(), src.get(), item.get(), '\n', 0) >= 0) got.push_back(item.str());
      EXPECT_EQ(got, c.items) << "text of " << c.text.size() << " bytes";
    }
    EXPECT_EQ(src.str(), c.text);
  }
}

TEST(DynExtractSubFieldAsNumber, ReadsValuesAndGivesZeroWhenAbsent) {
  Dyn rec("t1" + VM + "t2" + FM + "85" + VM + "-7" + VM + "x" + FM + "1" + VM + "12"), scratch;
  struct Case {
    int32_t field, value;
    int64_t want;
  } cases[] = {{2, 1, 85}, {2, 2, -7}, {2, 3, 0}, {2, 4, 0}, {3, 2, 12}, {4, 1, 0}, {1, 1, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(dynExtractSubFieldAsNumber(test_env(), rec.get(), c.field, c.value, scratch.get()),
              c.want)
        << c.field << "," << c.value;
  dynExtractSubFieldAsNumber(test_env(), rec.get(), 3, 2, scratch.get());
  EXPECT_EQ(scratch.str(), "12");
}

TEST(DynExtractSubFieldAsNumber, ValuesOutside64BitsReadAsZero) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {{"9223372036854775807", INT64_MAX},
               {"-9223372036854775808", INT64_MIN},
               {"9223372036854775808", 0},
               {"-9223372036854775809", 0},
               {"111111111111111111111111111111", 0}};
  for (const Case &c : cases) {
    Dyn rec("x" + FM + c.text), scratch;
    EXPECT_EQ(dynExtractSubFieldAsNumber(test_env(), rec.get(), 2, 1, scratch.get()), c.want)
        << c.text;
  }
}

TEST(DynExtractSubFieldAsNumber, ScratchMayBeTheRecordItself) {
  Dyn rec("x" + FM + "42" + VM + "7");
  EXPECT_EQ(dynExtractSubFieldAsNumber(test_env(), rec.get(), 2, 1, rec.get()), 42);
  EXPECT_EQ(rec.str(), "42");
}

// Records of more values than the index keeps one by one: a record built
// by hand (empty values, a one-value field, a mark as its last byte) and a
// token record, read back value by value against a plain split, through
// the lookups that use the index.
TEST(DynField, LookupsInRecordsOfMillionsOfValues) {
  std::string built;
  for (int f = 0; f < 3; ++f) {
    for (int v = 0; v < 450000; ++v)
      built += (v ? VM : "") + std::string(static_cast<size_t>(v % 3), 'a' + f);
    built += FM + "one" + FM;
  }
  std::string line;
  while (line.size() < (1u << 20)) line += "x = y + 12 ";
  Dyn rules, text(line), tokens;
  ASSERT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 0);
  ASSERT_EQ(lex(test_env(), rules.get(), text.get(), tokens.get()), 0);
  Dyn by_hand(built), dst;
  // A rewind gives the record the position state that holds an index.
  dynRemove(test_env(), by_hand.get(), dst.get(), 0, -1);
  for (dyn *src : {by_hand.get(), tokens.get()}) {
    const std::string rec(src->data, static_cast<size_t>(src->len));
    const std::vector<std::string> fields = kiv_test::split(rec, FM[0]);
    for (size_t f = 0; f < fields.size(); ++f) {
      const std::vector<std::string> values = kiv_test::split(fields[f], VM[0]);
      const auto field = static_cast<int32_t>(f + 1);
      ASSERT_EQ(dynDcount(test_env(), src, 253, field, 254),
                fields[f].empty() ? 0 : static_cast<int32_t>(values.size()));
      dynExtractSubFieldAsNumber(test_env(), src, field, 0, dst.get());
      ASSERT_EQ(dst.str(), fields[f]) << field;
      for (size_t v = 0; v < values.size(); v += (v % 16 < 2 || v + 20 > values.size()) ? 1 : 13) {
        dynExtractSubFieldAsNumber(test_env(), src, field, static_cast<int32_t>(v + 1), dst.get());
        ASSERT_EQ(dst.str(), values[v]) << field << "," << v + 1;
      }
    }
  }
}

// A number of up to eight digits with room to read past it is read as one
// word: every text of up to five bytes from digits, their neighbours and
// marks, then longer numbers, reads as the digit loop reads it, whatever
// bytes follow it.
TEST(DynExtractSubFieldAsNumber, NumbersReadAsOneWordAgreeWithTheDigitLoop) {
  const std::string alphabet = std::string("019/:-+") + VM + FM;
  std::vector<std::string> texts;
  for (size_t len = 1, count = alphabet.size(); len <= 5; ++len, count *= alphabet.size())
    for (size_t i = 0; i < count; ++i) {
      std::string t;
      for (size_t k = 0, n = i; k < len; ++k, n /= alphabet.size())
        t += alphabet[n % alphabet.size()];
      texts.push_back(t);
    }
  for (const char *t : {"12345678", "99999999", "-99999999", "+00000001", "1234567", "123456789",
                        "1234567a", "a2345678", "0000000:"})
    texts.emplace_back(t);
  for (const std::string &t : texts) {
    for (const std::string &after : {std::string(16, '7'), std::string(16, '\xff')}) {
      const std::string room = t + after;
      int64_t word = -1, loop = -1;
      const auto by_word = kiv::read_signed_decimal(std::string_view(room.data(), t.size()), true,
                                                    INT64_MAX, &word, 16);
      const auto by_loop = kiv::read_signed_decimal(t, true, INT64_MAX, &loop);
      ASSERT_EQ(by_word, by_loop) << t;
      ASSERT_EQ(word, loop) << t;
    }
  }
  // Through the call, with the marks and the next values right after.
  Dyn rec("x" + FM + "-12345678" + VM + "7" + VM + "0042" + VM + "4x" + VM + "123456789"), scratch;
  const int64_t want[] = {-12345678, 7, 42, 0, 123456789};
  for (int32_t v = 1; v <= 5; ++v)
    EXPECT_EQ(dynExtractSubFieldAsNumber(test_env(), rec.get(), 2, v, scratch.get()), want[v - 1])
        << v;
  EXPECT_EQ(scratch.str(), "123456789");
}

// A token record indexed after a longer one: its last values (the end of
// each field, where the index keeps the record's end) are whole.
TEST(DynExtractSubFieldAsNumber, ARecordIndexedAfterALongerOneReadsItsLastValuesWhole) {
  Dyn rules, tokens, scratch;
  ASSERT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 0);
  for (const std::string &line : {std::string("let total = total + a * 3 - $rate   // warn"),
                                  std::string("  endif  "), std::string("x = 123456")}) {
    Dyn text(line);
    ASSERT_EQ(lex(test_env(), rules.get(), text.get(), tokens.get()), 0);
    const std::string rec = tokens.str();
    const std::vector<std::string> fields = kiv_test::split(rec, FM[0]);
    ASSERT_EQ(fields.size(), 3u);
    for (int32_t f = 1; f <= 3; ++f) {
      const std::vector<std::string> values = kiv_test::split(fields[f - 1], VM[0]);
      const auto n = dynDcount(test_env(), tokens.get(), 253, f, 254);
      ASSERT_EQ(n, static_cast<int32_t>(values.size())) << line;
      dynExtractSubFieldAsNumber(test_env(), tokens.get(), f, n, scratch.get());
      EXPECT_EQ(scratch.str(), values.back()) << line << " field " << f;
      dynExtractSubFieldAsNumber(test_env(), tokens.get(), f, 0, scratch.get());
      EXPECT_EQ(scratch.str(), fields[f - 1]) << line << " field " << f;
    }
  }
}

// Lines shorter than a block are searched as one block of the record's
// room: lines of every length up to past a block (NUL bytes and marks
// among them) are taken whole by dynRemove, stored back line by line, and
// each stored line can be replaced afterwards where the store hint says it
// ends.
TEST(DynRemove, LinesOfEveryLengthRoundTripThroughStoreSz) {
  std::vector<std::string> lines;
  std::string text;
  for (size_t len = 0; len <= 70; ++len) {
    std::string line;
    for (size_t i = 0; i < len; ++i) line += "ab\0c\xfe\xfd"[(len + i) % 6];
    lines.push_back(line);
    text += line + "\n";
  }
  Dyn src(text), line, out;
  std::vector<std::string> got;
  dynRemove(test_env(), src.get(), nullptr, 0, -1);
  for (int32_t k = 1; dynRemove(test_env(), src.get(), line.get(), '\n', 0) >= 0; ++k) {
    got.push_back(line.str());
    EXPECT_LT(line->len, line->cap + 1) << "the NUL after a line of " << line->len << " bytes";
    dynStoreSz(test_env(), out.get(), k, 0, line->data, static_cast<int32_t>(line->len), '\n', 0);
  }
  EXPECT_EQ(got, lines);
  EXPECT_EQ(out.str() + "\n", text);
  for (int32_t k : {41, 17, 1}) {
    dynStoreSz(test_env(), out.get(), k, 0, "#", 1, '\n', 0);
    lines[static_cast<size_t>(k - 1)] = "#";
  }
  std::string want;
  for (const std::string &l : lines) want += l + "\n";
  EXPECT_EQ(out.str() + "\n", want);
}

// Values of one to eight digits in an indexed record, with a block of room
// after them, are read and copied by a short path: every value of a table,
// near the record's start and its end, in every field (an empty one and a
// missing one too), reads, copies and counts as in the same record without
// position state, whose lookups take the general path; into a scratch with
// a block of room, one without, none, and the record itself.
TEST(DynExtractSubFieldAsNumber, TheShortPathAgreesWithTheGeneralOne) {
  const auto text_of = [](const dyn *d) {
    return std::string(d->data, static_cast<size_t>(d->len));
  };
  const std::string table[] = {"",         "0",        "7",         "42", "12345678",
                               "99999999", "00000001", "123456789", "-5", "+5",
                               "-",        "4x",       "x4",        " 1", std::string("1\0", 2)};
  std::string values, reversed;
  for (size_t i = 0; i < std::size(table); ++i) {
    values += (i ? VM : "") + table[i];
    reversed += (i ? VM : "") + table[std::size(table) - 1 - i];
  }
  for (size_t pad : {0, 30, 70}) {
    const std::string text = std::string(pad, 'p') + FM + values + FM + FM + reversed;
    Dyn plain(text), indexed(text), big(std::string(100, '#')), small;
    dynRemove(test_env(), indexed.get(), nullptr, 0, -1);  // position state, where the index lives
    for (int32_t field = 0; field <= 5; ++field) {
      ASSERT_EQ(dynDcount(test_env(), indexed.get(), 253, field, 254),
                dynDcount(test_env(), plain.get(), 253, field, 254))
          << pad << " field " << field;
      for (int32_t value = 0; value <= static_cast<int32_t>(std::size(table)) + 1; ++value) {
        for (dyn *scratch : {big.get(), small.get(), static_cast<dyn *>(nullptr)}) {
          const auto want =
              dynExtractSubFieldAsNumber(test_env(), plain.get(), field, value, scratch);
          const std::string want_copy = scratch ? text_of(scratch) : "";
          if (scratch) dynLet(test_env(), scratch, std::string(70, '#').data(), 70);
          ASSERT_EQ(dynExtractSubFieldAsNumber(test_env(), indexed.get(), field, value, scratch),
                    want)
              << pad << " " << field << "," << value;
          if (scratch) {
            ASSERT_EQ(text_of(scratch), want_copy) << pad << " " << field << "," << value;
            ASSERT_EQ(scratch->data[scratch->len], 0);
          }
        }
        Dyn own(text);
        dynRemove(test_env(), own.get(), nullptr, 0, -1);
        dynDcount(test_env(), own.get(), 253, 1, 254);  // builds the index
        const auto want =
            dynExtractSubFieldAsNumber(test_env(), plain.get(), field, value, big.get());
        ASSERT_EQ(dynExtractSubFieldAsNumber(test_env(), own.get(), field, value, own.get()), want);
        ASSERT_EQ(own.str(), big.str()) << pad << " " << field << "," << value;
      }
    }
  }
}

// Items are searched in windows of the record's room that reach past the
// text: separators an earlier, longer text left in the room do not count,
// for every length of text, with a separator at its start, its middle, its
// end or nowhere, in a room of exactly one window and in a larger one.
TEST(DynRemove, SeparatorsLeftInTheRoomPastTheTextAreNotSeen) {
  for (int32_t room : {63, 255}) {
    for (size_t len = 0; len <= static_cast<size_t>(room); ++len) {
      for (size_t sep_at : {size_t{0}, len / 2, len - 1, len}) {
        if (sep_at > len) continue;
        std::string text(len, 'x');
        if (sep_at < len) text[sep_at] = '\n';
        dyn src;
        dynInit(test_env(), &src, room);
        ASSERT_EQ(src.cap, room);
        dynLet(test_env(), &src, std::string(static_cast<size_t>(room), '\n').data(), room);
        dynLet(test_env(), &src, text.data(), static_cast<int32_t>(len));
        std::vector<std::string> want;
        if (sep_at < len) {
          want.push_back(text.substr(0, sep_at));
          if (sep_at + 1 < len) want.push_back(text.substr(sep_at + 1));
        } else if (len > 0) {
          want.push_back(text);
        }
        Dyn item, first;
        std::vector<std::string> got;
        dynRemove(test_env(), &src, nullptr, 0, -1);
        while (dynRemove(test_env(), &src, item.get(), '\n', 0) >= 0) got.push_back(item.str());
        EXPECT_EQ(got, want) << room << " " << len << " " << sep_at;
        dynSubstr(test_env(), &src, first.get(), 0, room, 1, 0, '\n', 0);
        EXPECT_EQ(first.str(), want.empty() ? "" : want[0]) << room << " " << len << " " << sep_at;
        dynFree(test_env(), &src);
      }
    }
  }
  // Lines stored one after another into room that held separators: each
  // ends where its bytes end, which a later store of one of them relies on.
  Dyn out(std::string(300, '\n'));
  dynSetLen(test_env(), out.get(), 0);
  const std::string lines[] = {"one", std::string(40, 'b'), "", std::string(70, 'd'), "e"};
  for (int32_t k = 1; k <= 5; ++k)
    dynStoreSz(test_env(), out.get(), k, 0, lines[k - 1].data(),
               static_cast<int32_t>(lines[k - 1].size()), '\n', 0);
  // A line appended with a separator inside is two fields: the next store
  // replaces the second.
  dynStoreSz(test_env(), out.get(), 6, 0, "x\ny", -1, '\n', 0);
  dynStoreSz(test_env(), out.get(), 7, 0, "z", -1, '\n', 0);
  dynStoreSz(test_env(), out.get(), 4, 0, "four", -1, '\n', 0);
  EXPECT_EQ(out.str(), "one\n" + lines[1] + "\n\nfour\ne\nx\nz");
}
