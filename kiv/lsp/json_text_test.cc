/*
 * Checks the JSON helpers against nlohmann::json, taking the library's answer as the expected one
 * wherever it can give it. Parsing goes through a shared helper that runs both parsers on one text
 * and compares verdict, value and written form; a sweep over byte pairs compares the verdict
 * alone. Extreme depth and length are checked directly on the value read, and the search for an id
 * in a cut message against a table of heads. String writing is compared byte for byte with the
 * library's dump.
 */
#include "lsp/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using json = nlohmann::json;

// read_json must agree with the library's own parser: same values, same
// texts refused.
void expect_as_library(const std::string &text) {
  SCOPED_TRACE(testing::PrintToString(text.substr(0, 80)));
  // With exceptions turned off, a refused text gives a discarded value instead of a throw.
  const json expected = json::parse(text, nullptr, false);
  // The sentinel shows that a refused text leaves the caller's value as it was.
  json read = "untouched";
  const bool ok = read_json(text, &read);
  ASSERT_EQ(ok, !expected.is_discarded());
  if (!ok) {
    EXPECT_EQ(read, "untouched");
    return;
  }
  EXPECT_EQ(read, expected);
  // Equality alone would let 1 pass for 1.0; their dumps, "1" and "1.0", differ.
  EXPECT_EQ(read.dump(), expected.dump());  // the same number types too
}

TEST(ReadJson, AgreesWithTheLibrary) {
  // The numbers straddle the integer limits: 18446744073709551615 still fits 64 unsigned bits,
  // while the next one up needs a double.
  const std::string texts[] = {
      // structure
      "{}", "[]", " \t\r\n{ } ", R"({"a":[1,{"b":null}],"c":true,"d":false})", "[[],[[]],{}]",
      R"({"a":1,"a":2})", "{", "}", "[1,]", "[,1]", R"({"a" 1})", R"({"a":1,})", R"({1:2})", "",
      " ", "[1] x", "[1][2]", "nul", "tru", "falsey", "[\"a\"\"b\"]",
      // strings and escapes
      R"("")", R"("a\"b\\c\/d\be\ff\ng\rh\ti")", R"("\u00e9\u20AC")", R"("\ud83d\ude00")",
      R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\u12")", R"("\u12g4")",
      R"("\x")", "\"\\", "\"abc", "\"a\tb\"", "\"a\x01\"", "\"\x7f\"", "\"\xC3\xA9\"",
      "\"\xF0\x9F\x98\x80\"", "\"\xC0\x80\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xC3\"", "\"\xE2\x82\"", "\"\x80\"",
      "\xC3\xA9",
      // numbers
      "0", "-0", "01", "-", "1.", ".5", "1.5", "-1.25e-3", "1e5", "1E+5", "1e", "+1", "0x10",
      "9223372036854775807", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
      "18446744073709551616", "1e400", "-1e400", "1e-400", "[1.0,2,-3]"};
  for (const std::string &text : texts) expect_as_library(text);
  json v;
  // The length of 10 keeps the NUL and the seven letters after it; without it the string would
  // stop at "{}", which is valid.
  EXPECT_FALSE(read_json(std::string("{}\0garbage", 10), &v));
}

// The library compares and writes values by recursion: a hostile depth is
// checked here without it.
TEST(ReadJson, AHostileDepthIsReadWithoutRecursion) {
  const size_t depth = 1000000;
  json v;
  ASSERT_TRUE(read_json(std::string(depth, '[') + std::string(depth, ']'), &v));
  size_t levels = 0;
  // Goes down through first elements; the innermost array is empty, so it is counted and the break
  // ends the walk before the null step.
  for (const json *at = &v; at->is_array(); at = at->empty() ? nullptr : &at->front()) {
    ++levels;
    if (at->empty()) break;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_FALSE(read_json(std::string(depth, '['), &v));
  // The second brace of the last run stands where a key is due, so the refusal comes with a
  // million arrays still open.
  EXPECT_FALSE(read_json(std::string(depth, '[') + "{\"a\":" + std::string(depth, '{'), &v));
}

TEST(ReadJson, EveryTwoBytesInAStringAsTheLibrary) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // The library takes a NUL byte for the end of its input; JSON has no
      // NUL byte outside a string, and none is read as an end here.
      if (a == '"' && b == 0) continue;
      // The braces build exactly four bytes, so a NUL stays in the text. A backslash then a quote,
      // for instance, makes a valid string of one quote.
      const std::string text = {'"', static_cast<char>(a), static_cast<char>(b), '"'};
      const bool library = !json::parse(text, nullptr, false).is_discarded();
      json v;
      ASSERT_EQ(read_json(text, &v), library) << a << " " << b;
    }
}

TEST(ReadJson, AHugeStringIsReadWhole) {
  // 3 MiB of plain bytes, followed below by an escape, so the long run and the decoded line feed
  // must join up.
  const std::string text(3 << 20, 'a');
  json v;
  ASSERT_TRUE(read_json("{\"text\":\"" + text + "\\n\"}", &v));
  EXPECT_EQ(v["text"], text + "\n");
}

// An id counts only as a key of the outermost object and once its value has surely ended: a cut
// after 12 could hide more digits. Nested ids are passed over, and the first of two wins.
TEST(RequestIdIn, FindsTheIdOfAMessagesFirstBytes) {
  struct Case {
    const char *head;
    const char *id;  // as JSON, or null when none is found
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":5,"method":"x","params":{"text":"cut here)", "5"},
      {R"( { "id" : "a\"b" , "method")", R"("a\"b")"},
      {R"({"\u0069d":-3})", "-3"},
      {R"({"params":{"id":1,"s":"}\"{"},"x":[1,[2]],"y":true,"id":2})", "2"},
      {R"({"id":1,"id":2})", "1"},
      {R"({"id":12)", nullptr},  // maybe 123
      {R"({"id":"ab)", nullptr},
      {R"({"params":{"text":"cut here)", nullptr},
      {R"({"params":{"id":1})", nullptr},
      {R"({"a":"\"id\":3"})", nullptr},
      {R"([{"id":1}])", nullptr},
      {R"({"a":]"id":1})", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head);
    json id;
    const bool found = request_id_in(c.head, &id);
    ASSERT_EQ(found, c.id != nullptr);
    if (found) {
      EXPECT_EQ(id, json::parse(c.id));
    }
  }
}

TEST(AppendJsonString, WritesAsTheLibraryDumps) {
  // The explicit length keeps the text that starts with NUL whole, and the last literal is split
  // so that the b isn't taken into the hex escape.
  const std::string texts[] = {"",
                               "plain",
                               "\"quoted\" \\ back/slash",
                               "\b\f\n\r\t",
                               std::string("\x00\x01\x1f\x7f", 4),
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                               "cut \xC3",
                               "\xFF lone",
                               "\xED\xA0\x80 surrogate",
                               "a\xE2\x82"
                               "b"};
  for (const std::string &s : texts) {
    SCOPED_TRACE(testing::PrintToString(s));
    std::string out = "prefix:";
    append_json_string(s, &out);
    EXPECT_EQ(out, "prefix:" + json(s).dump(-1, ' ', false, json::error_handler_t::replace));
    // The size is told for valid UTF-8 only.
    const size_t size = json_string_size(s);
    // The 7 is the length of "prefix:". The size includes both quotes, so for the empty text it is
    // 2, which leaves 0 free to mean that none is told.
    EXPECT_TRUE(size == 0 || size == out.size() - 7) << size;
  }
}

}  // namespace
