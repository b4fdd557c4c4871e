/*
 * Drives the four conversions through function pointers looked up in the loaded library, so the
 * tests go through the plain C interface and the host's own dynamic strings. The suite loads the
 * library and sets up one environment once; each test then gets a new pair of input and output
 * records. Most tests go through convert(), which fills the input record, calls one export and
 * leaves the result in the output record. The tests that need one record for both roles, or a
 * made-up length, call the pointers directly.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kivconv.h"

namespace {

// The library as a host sees it: loaded by path, exports found by name.
class Kivconv : public ::testing::Test {
 protected:
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load and
  // not some later call. The names must stand in the order of Export, whose values index fns_.
  static void SetUpTestSuite() {
    handle_ = dlopen(KIVCONV_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    for (const char *name : {"str2hex", "hex2str", "str2base64", "base642str"}) {
      fns_.push_back(reinterpret_cast<kivconv_fn>(dlsym(handle_, name)));
      ASSERT_NE(fns_.back(), nullptr) << name;
    }
    init_env(&env_);
  }
  static void TearDownTestSuite() { dlclose(handle_); }

  void SetUp() override {
    dynInit(&env_, &in_, 0);
    dynInit(&env_, &out_, 0);
  }
  void TearDown() override {
    dynFree(&env_, &in_);
    dynFree(&env_, &out_);
  }

  // Each value is an index into fns_, so a new export goes at the same place here and in the name
  // list of SetUpTestSuite.
  enum Export { str2hex_, hex2str_, str2base64_, base642str_ };
  // Converts `input`; returns the status and leaves the output in out_.
  int convert(Export which, const std::string &input) {
    dynLet(&env_, &in_, input.data(), static_cast<int32_t>(input.size()));
    return fns_[which](&env_, &in_, &out_);
  }
  // Built from the record's length, so NUL bytes in a result are kept and compared.
  std::string out() const { return std::string(out_.data, static_cast<size_t>(out_.len)); }

  static void *handle_;
  static std::vector<kivconv_fn> fns_;
  static struct env env_;
  dyn in_, out_;
};

void *Kivconv::handle_;
std::vector<kivconv_fn> Kivconv::fns_;
struct env Kivconv::env_;

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

}  // namespace

// Inputs and results with NUL bytes are built by count, as a literal would end at the first NUL.
// The last two cases carry nonzero pad bits: 'h' is 33 (100001), and before "==" only its top two
// bits count, so "Zh==" gives "f" just as "Zg==" does.
TEST_F(Kivconv, Vectors) {
  struct Case {
    Export which;
    std::string in, out;
  } cases[] = {
      {str2hex_, std::string(1, '\0'), "00"},
      {str2hex_, "\n", "0a"},
      {str2hex_, "\xab", "ab"},
      {str2hex_, "\xff", "ff"},
      {str2hex_, "\xfe", "fe"},
      {str2hex_, "abc", "616263"},
      {hex2str_, "0A", "\n"},
      {hex2str_, "0a", "\n"},
      {hex2str_, "FF", "\xff"},
      {hex2str_, "fF", "\xff"},
      {hex2str_, "Ff", "\xff"},
      {hex2str_, "4142", "AB"},
      {hex2str_, "00", std::string(1, '\0')},
      {str2base64_, "f", "Zg=="},
      {str2base64_, "fo", "Zm8="},
      {str2base64_, "foo", "Zm9v"},
      {str2base64_, "foob", "Zm9vYg=="},
      {str2base64_, "fooba", "Zm9vYmE="},
      {str2base64_, "foobar", "Zm9vYmFy"},
      {str2base64_, "\xff\xff", "//8="},
      {str2base64_, "\xfb\xff", "+/8="},
      {str2base64_, std::string(3, '\0'), "AAAA"},
      {base642str_, "Zg==", "f"},
      {base642str_, "Zm8=", "fo"},
      {base642str_, "Zm9v", "foo"},
      {base642str_, "Zm9vYmFy", "foobar"},
      {base642str_, "AAAA", std::string(3, '\0')},
      {base642str_, "Zh==", "f"},
      {base642str_, "Zm9=", "fo"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(convert(c.which, c.in), 0) << c.in;
    EXPECT_EQ(out(), c.out) << c.in;
  }
}

TEST_F(Kivconv, Rejections) {
  struct Case {
    Export which;
    std::string in;
  } cases[] = {
      {hex2str_, "0"},
      {hex2str_, "abc"},
      {hex2str_, "0g"},
      {hex2str_, "zz"},
      {hex2str_, "0x41"},
      {hex2str_, " 41 "},
      {hex2str_, "4\x80"},
      {hex2str_,
       "\xff"
       "0"},
      {base642str_, "Zg"},
      {base642str_, "Zg="},
      {base642str_, "Zm9vYg==\r\n"},
      {base642str_, "Zm9\n"},
      {base642str_, "Zm 9"},
      {base642str_, "Zm9-"},
      {base642str_, "Zm9_"},
      {base642str_, "=g=="},
      {base642str_, "Z==="},
      {base642str_, "Zg=a"},
      {base642str_, "Zg==Zg=="},
      {base642str_, "Zm9\x80"},
  };
  for (const Case &c : cases) EXPECT_EQ(convert(c.which, c.in), -1) << c.in;
  // With the bad byte the texts are 2 and 4 characters long, so they pass the length checks and it
  // is the decoders that must refuse them.
  for (int b = 128; b < 256; ++b) {
    EXPECT_EQ(convert(hex2str_, std::string("4") + static_cast<char>(b)), -1);
    EXPECT_EQ(convert(base642str_, std::string("Zm9") + static_cast<char>(b)), -1);
  }
}

TEST_F(Kivconv, EmptyInputEmptiesTheOutput) {
  for (Export which : {str2hex_, hex2str_, str2base64_, base642str_}) {
    // Old content goes in first, so that a length of 0 can only come from the call.
    dynLet(&env_, &out_, "junk", -1);
    EXPECT_EQ(convert(which, ""), 0);
    EXPECT_EQ(out_.len, 0);
  }
}

// The steps build on each other: the length 8 checked after both bad digits is still that of
// "previous". "41zz" fails at its second pair, after 'A' was written; "Zm9vZg=a" fails at its
// second group, after "foo".
TEST_F(Kivconv, WhatAFailureLeavesInTheOutput) {
  dynLet(&env_, &out_, "previous", -1);
  EXPECT_EQ(convert(hex2str_, "abc"), -1);  // odd: untouched
  EXPECT_EQ(out(), "previous");
  EXPECT_EQ(convert(hex2str_, "41zz"), -1);
  EXPECT_EQ(out_.len, 8);  // length not set
  EXPECT_EQ(out_.data[0], 'A');
  EXPECT_EQ(convert(base642str_, "Zm9vZg=a"), -1);
  EXPECT_EQ(out_.len, 8);
  EXPECT_EQ(std::string(out_.data, 3), "foo");
}

TEST_F(Kivconv, RoundTripsEveryByteAndEveryLength) {
  const std::string bytes = all_bytes();
  for (size_t len = 0; len <= 400; ++len) {
    std::string in;
    // 37 is odd, so 256 successive values of i give each byte value once; adding len starts each
    // length at another byte.
    for (size_t i = 0; i < len; ++i) in += bytes[(i * 37 + len) % 256];
    ASSERT_EQ(convert(str2hex_, in), 0);
    std::string hex = out();
    ASSERT_EQ(convert(hex2str_, hex), 0);
    EXPECT_EQ(out(), in);
    ASSERT_EQ(convert(str2base64_, in), 0);
    std::string b64 = out();
    EXPECT_EQ(b64.size(), 4 * ((len + 2) / 3));
    ASSERT_EQ(convert(base642str_, b64), 0);
    EXPECT_EQ(out(), in);
  }
  ASSERT_EQ(convert(str2hex_, bytes), 0);
  // The output holds 512 digits, and byte b has its pair at 2 * b: 171 gives "ab" at 342.
  for (int b = 0; b < 256; ++b) {
    char want[3];
    std::snprintf(want, sizeof want, "%02x", b);
    EXPECT_EQ(out().substr(2 * static_cast<size_t>(b), 2), want);
  }
}

TEST_F(Kivconv, SameRecordCallsOfAllFour) {
  struct Case {
    Export which;
    std::string in, out;
  } cases[] = {
      {str2hex_, "foo", "666f6f"},
      {hex2str_, "666F6f", "foo"},
      {str2base64_, "foobar!", "Zm9vYmFyIQ=="},
      {base642str_, "Zm9vYmFyIQ==", "foobar!"},
      {str2base64_, all_bytes(), ""},  // checked by the round trip below
  };
  // The last case must stay last: it leaves the Base64 text of all 256 byte values in in_, which
  // the call after the loop decodes in place.
  for (const Case &c : cases) {
    dynLet(&env_, &in_, c.in.data(), static_cast<int32_t>(c.in.size()));
    ASSERT_EQ(fns_[c.which](&env_, &in_, &in_), 0);
    if (!c.out.empty()) {
      EXPECT_EQ(std::string(in_.data, static_cast<size_t>(in_.len)), c.out);
    }
  }
  ASSERT_EQ(fns_[base642str_](&env_, &in_, &in_), 0);
  EXPECT_EQ(std::string(in_.data, static_cast<size_t>(in_.len)), all_bytes());
}

TEST_F(Kivconv, InputsOf2To31BytesAreRefusedBeforeTouchingTheOutput) {
  // A record that says it holds 2^31 bytes; none of them is ever read.
  char one = 'a';
  dyn huge = {0, &one, int64_t{1} << 31, nullptr, 0};
  // 2^30 bytes pass the input limit, but their hex would take 2^31, which the output limit
  // refuses. Only str2hex gets this record: the other exports could accept the length and read far
  // past the single byte.
  dyn half = {0, &one, int64_t{1} << 30, nullptr, 0};
  dynLet(&env_, &out_, "kept", -1);
  for (Export which : {hex2str_, str2base64_, base642str_})
    EXPECT_EQ(fns_[which](&env_, &huge, &out_), -1);
  EXPECT_EQ(fns_[str2hex_](&env_, &half, &out_), -1);
  EXPECT_EQ(out(), "kept");
}

TEST_F(Kivconv, ExportsExactlyTheFourConversions) {
  std::unique_ptr<FILE, int (*)(FILE *)> nm(
      popen("nm -D --defined-only " KIVCONV_PATH " 2>/dev/null", "r"), pclose);
  ASSERT_NE(nm, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, nm.get())) {
    std::string s(line);
    // The symbol's name is the last field of a line of nm; pop_back drops the newline that fgets
    // keeps.
    std::string name = s.substr(s.rfind(' ') + 1);
    name.pop_back();
    names.push_back(name);
  }
  // Sorted to compare as a whole list, so an additional exported symbol fails the test as much as
  // a missing one.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"base642str", "hex2str", "str2base64", "str2hex"}));
}
