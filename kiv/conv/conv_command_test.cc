/*
 * Checks the command line of kiv conv, and the top level of kiv, by running the program and
 * comparing its status, output and messages. Conversions are held against the library's own result
 * for the whole text, so that block edges show up as differences. Error texts are compared to the
 * letter, offsets included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kiv_test_support.h"
#include "kivconv.h"
#include "test_files.h"

using kiv_test::run_kiv;

namespace {

// The library's conversion of the whole text at once.
std::string whole(kivconv_fn convert, const std::string &text) {
  static struct env e;
  init_env(&e);
  dyn in, out;
  dynInit(&e, &in, 0);
  dynInit(&e, &out, 0);
  dynLet(&e, &in, text.data(), static_cast<int32_t>(text.size()));
  // EXPECT_EQ does not stop the test, so a failed conversion still returns what `out` holds.
  EXPECT_EQ(convert(&e, &in, &out), 0);
  std::string r(out.data, static_cast<size_t>(out.len));
  dynFree(&e, &in);
  dynFree(&e, &out);
  return r;
}

// Must match the block size of conversions.cc, 3145728 bytes, or the sizes below no longer fall on
// a block's edge.
constexpr size_t kBlock = 3 << 20;

}  // namespace

// Inputs over several blocks, and around a block's end, come out as one
// conversion of the whole would, and back.
TEST(KivConv, StreamsGiveTheWholeConversionAndBack) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // For the encoders, 0 is a single empty block, kBlock a full block and then an empty last one,
  // and 2 * kBlock + 5 two full blocks and a last one of 5 bytes.
  for (size_t size : {size_t{0}, size_t{1}, kBlock - 1, kBlock, 2 * kBlock + 5}) {
    std::string bytes(size, '\0');
    for (char &b : bytes) b = static_cast<char>(rng());
    const std::string hex = whole(str2hex, bytes), b64 = whole(str2base64, bytes);
    EXPECT_EQ(run_kiv({"conv", "hex"}, bytes).out, hex) << size;
    EXPECT_EQ(run_kiv({"conv", "b64"}, bytes).out, b64) << size;
    const auto unhex = run_kiv({"conv", "unhex"}, hex),
               unb64 = run_kiv({"conv", "unb64", "-"}, b64);
    EXPECT_EQ(unhex.status, 0);
    // EXPECT_TRUE on the comparison keeps megabytes of binary out of a failure's message.
    EXPECT_TRUE(unhex.out == bytes) << size;
    EXPECT_EQ(unb64.status, 0);
    EXPECT_TRUE(unb64.out == bytes) << size;
  }
}

// "--" before the file ends the options: the file may begin with '-', and
// "-" after it is still standard input.
TEST(KivConv, DoubleDashEndsTheOptions) {
  char dir[] = "/tmp/kiv-conv-XXXXXX";
  // Fatal, since the folder change and the removal below act on this name.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::filesystem::path before = std::filesystem::current_path();
  // The file has to be given as "-x", with no folder before it, so the whole process moves there;
  // it moves back before the folder is removed.
  std::filesystem::current_path(dir);
  std::ofstream("-x", std::ios::binary) << "hi";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } runs[] = {{{"conv", "hex", "--", "-x"}, 0, "6869"},
              {{"conv", "hex", "--", "-"}, 0, "6162"},
              {{"conv", "hex", "--"}, 0, "6162"},
              {{"conv", "hex", "--", "-x", "more"}, 2, ""}};
  // Standard input holds "ab", so 6162 shows that it was read, and 6869 that the file's "hi" was.
  for (const auto &c : runs) {
    const auto r = run_kiv(c.args, "ab");
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
}

// Offsets name the start of the bad pair or group, not the bad byte: in "QUJDQ!JD" the '!' is byte
// 5 and the group starts at 4. In padded_inside the last group of the first block starts at
// 3145728 - 4 = 3145724.
TEST(KivConv, RefusedInputSaysWhere) {
  // '=' closing the first block of a longer input is padding inside it.
  const std::string padded_inside = std::string(kBlock - 4, 'A') + "QQ==" + "QUJD";
  const struct {
    const char *conversion;
    std::string input;
    const char *err;
  } cases[] = {
      {"unhex", "00ff0g", "paire hexadecimale invalide a l'octet 4"},
      {"unhex", "00ff0", "paire hexadecimale incomplete a l'octet 4"},
      {"unb64", "QUJDQ!JD", "groupe Base64 invalide a l'octet 4"},
      {"unb64", "QQ==QUJD", "groupe Base64 invalide a l'octet 0"},
      {"unb64", "QUJD\n",
       "groupe Base64 incomplet a l'octet 4 : le texte finit par un saut de ligne, que unb64 "
       "n'accepte pas"},
      {"unb64", "QUJDQQ=\r\n",
       "groupe Base64 incomplet a l'octet 8 : le texte finit par un saut de ligne, que unb64 "
       "n'accepte pas"},
      {"unb64", "QUJDQQ=\n",
       "groupe Base64 invalide a l'octet 4 : le texte finit par un saut de ligne, que unb64 "
       "n'accepte pas"},
      {"unb64", "QU!D\n\n\nQQ==", "groupe Base64 incomplet a l'octet 8"},
      {"unb64", "Q!JDQUJD\n",
       "groupe Base64 incomplet a l'octet 8 : le texte finit par un "
       "saut de ligne, que unb64 n'accepte pas"},
      {"unhex", "00ff\n",
       "paire hexadecimale incomplete a l'octet 4 : le texte finit par un saut de ligne, que "
       "unhex n'accepte pas"},
      {"unhex", "0g\n\n", "paire hexadecimale invalide a l'octet 0"},
      {"unb64", padded_inside, "groupe Base64 invalide a l'octet 3145724"},
  };
  for (const auto &c : cases) {
    const auto r = run_kiv({"conv", c.conversion}, c.input);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, std::string("kiv conv: -: ") + c.err + "\n");
  }
  EXPECT_EQ(run_kiv({"conv", "b64", "/nonexistent/x"}).err,
            "kiv conv: /nonexistent/x: fichier introuvable\n");
  // No conversion, an unknown one and two files are all usage errors.
  for (auto args : {std::vector<std::string>{"conv"}, {"conv", "rot13"}, {"conv", "hex", "a", "b"}})
    EXPECT_EQ(run_kiv(args).status, 2);
  EXPECT_EQ(run_kiv({"conv", "--help"}).status, 0);
}

TEST(Kiv, TopLevelCommandLine) {
  EXPECT_EQ(run_kiv({"--version"}).out, std::string("kiv ") + KIV_TEST_VERSION + "\n");
  for (auto args : {std::vector<std::string>{"--help"}, {"-h"}}) {
    const auto r = run_kiv(args);
    EXPECT_EQ(r.status, 0);
    // rfind from position 0 can only match at the start, so this tests a prefix.
    EXPECT_EQ(r.out.rfind("Usage: kiv COMMANDE", 0), 0u);
  }
  const auto r = run_kiv({"frobnicate"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("kiv: commande inconnue 'frobnicate'\nUsage: kiv COMMANDE", 0), 0u);
  EXPECT_EQ(run_kiv({}).status, 2);
}
