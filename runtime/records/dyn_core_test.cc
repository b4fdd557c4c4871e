#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::test_env;

TEST(DynRecord, HasFiveMembersWithDataLengthAndStatusWhereCallersReadThem) {
  EXPECT_EQ(sizeof(dyn), 40u);
  EXPECT_EQ(offsetof(dyn, data), 8u);
  EXPECT_EQ(offsetof(dyn, len), 16u);
  EXPECT_EQ(offsetof(dyn, status), 32u);
}

TEST(DynRecord, InitGivesAnEmptyNulTerminatedTextWithOrWithoutRoom) {
  for (int32_t size : {0, 256}) {
    dyn d;
    std::memset(&d, 0x5a, sizeof d);  // a host's uninitialised record
    ASSERT_EQ(dynInit(test_env(), &d, size), 0);
    EXPECT_EQ(d.len, 0);
    EXPECT_STREQ(d.data, "");
    dynFree(test_env(), &d);
    dynFree(test_env(), &d);  // a second free is harmless
    EXPECT_STREQ(d.data, "");
  }
}

TEST(DynRecord, CtrlKeepsBytesAndLengthAndTheNulWhenItGrows) {
  Dyn d("abc");
  ASSERT_EQ(dynCtrl(test_env(), &d, 1 << 20, 0), 0);
  EXPECT_EQ(d.str(), "abc");
  EXPECT_EQ(d->data[3], 0);
  std::memset(d->data, 'x', 1 << 20);
  ASSERT_EQ(dynSetLen(test_env(), &d, 1 << 20), 0);
  EXPECT_EQ(d->data[1 << 20], 0);
  EXPECT_NE(dynCtrl(test_env(), &d, -1, 0), 0);
  EXPECT_EQ(d->len, 1 << 20);
}

TEST(DynRecord, SetLenTable) {
  struct Case {
    const char *name;
    int32_t len;
    std::string want;
  } cases[] = {
      {"shorter", 2, "ab"},
      {"zero", 0, ""},
      {"negative counts as zero", -5, ""},
  };
  for (const Case &c : cases) {
    Dyn d("abcd");
    ASSERT_EQ(dynSetLen(test_env(), &d, c.len), 0) << c.name;
    EXPECT_EQ(d.str(), c.want) << c.name;
    EXPECT_EQ(d->data[d->len], 0) << c.name;
  }
  Dyn roomless;  // no room at all: every byte of the new length is new
  ASSERT_EQ(dynSetLen(test_env(), roomless.get(), 6), 0);
  EXPECT_EQ(roomless.str(), std::string(6, '\0'));
}

TEST(DynRecord, LetAndConcatCopyExactBytesAndAcceptTheirOwnBytes) {
  Dyn d;
  const char raw[] = {'a', 0, '\xfe', '\xfd', 'z'};
  dynLet(test_env(), &d, raw, 5);
  EXPECT_EQ(d.str(), std::string(raw, 5));
  dynConcatSz(test_env(), &d, "xy", -1);
  EXPECT_EQ(d.str(), std::string(raw, 5) + "xy");
  dynConcat(test_env(), &d, d.get());  // appending a record to itself
  EXPECT_EQ(d.str(), std::string(raw, 5) + "xy" + std::string(raw, 5) + "xy");
  dynLet(test_env(), &d, d->data + 2, 3);  // a copy of its own middle
  EXPECT_EQ(d.str(), "\xfe\xfdz");
  dynLet(test_env(), &d, "hello", -1);
  EXPECT_EQ(d.str(), "hello");
}

TEST(DynRecord, ConcatOfManySmallPiecesKeepsEveryByte) {
  Dyn d;
  std::string want;
  for (int i = 0; i < 100000; ++i) {
    char c = static_cast<char>(i % 251);
    dynConcatSz(test_env(), &d, &c, 1);
    want += c;
  }
  EXPECT_EQ(d.str(), want);
}

// A text stored line by line grows from the heap into a mapping, then in
// steps of whole huge pages: every byte survives each move, and the NUL
// follows the text.
TEST(DynRecord, TextGrownLineByLinePastEveryStepOfRoomKeepsEveryByte) {
  Dyn out;
  std::string want;
  for (int32_t line = 1; want.size() < (size_t{9} << 20); ++line) {
    const std::string text =
        std::to_string(line) + std::string(static_cast<size_t>(line % 61), '=');
    ASSERT_EQ(dynStoreSz(test_env(), out.get(), line, 0, text.data(),
                         static_cast<int32_t>(text.size()), '\n', 0),
              0);
    want += (line > 1 ? "\n" : "") + text;
  }
  ASSERT_EQ(out->len, static_cast<int64_t>(want.size()));
  EXPECT_EQ(out.str(), want);
  EXPECT_EQ(out->data[out->len], 0);
}
