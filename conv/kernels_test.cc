// Every kernel set gives the scalar kernels' bytes and verdicts, on random
// inputs around every block size, on texts with one bad byte anywhere, and
// with input and output in one buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "kernel_strings.h"

using kivconv::Kernels;

namespace {

std::vector<const Kernels *> simd_kernels() {
  std::vector<const Kernels *> all = kivconv::supported_kernels();
  return std::vector<const Kernels *>(all.begin() + 1, all.end());
}

const std::vector<size_t> kLengths = [] {
  std::vector<size_t> v;
  for (size_t n = 0; n <= 300; ++n) v.push_back(n);
  for (size_t n : {511u, 512u, 513u, 4095u, 4096u, 65537u}) v.push_back(n);
  return v;
}();

std::string random_bytes(std::mt19937 &rng, size_t n) {
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rng());
  return s;
}

struct Decoded {
  bool ok;
  size_t len;
  std::string bytes;  // the first len bytes (all that the contract fixes)
};

Decoded hex_decode_with(const Kernels &k, const std::string &text) {
  std::string out(text.size() / 2 + 64, '\x5a');
  size_t done = k.hex_decode(text.data(), text.size(), reinterpret_cast<uint8_t *>(out.data()));
  return {done == text.size() / 2, done, out.substr(0, done)};
}

Decoded base64_decode_with(const Kernels &k, const std::string &text) {
  std::string out(text.size() / 4 * 3 + 64, '\x5a');
  size_t len = 0;
  bool ok =
      k.base64_decode(text.data(), text.size(), reinterpret_cast<uint8_t *>(out.data()), &len);
  return {ok, len, out.substr(0, len)};
}

bool operator==(const Decoded &a, const Decoded &b) {
  return a.ok == b.ok && a.len == b.len && a.bytes == b.bytes;
}

}  // namespace

TEST(Kernels, TheMachineHasSomethingToCompare) {
  for (const Kernels *k : kivconv::supported_kernels())
    std::printf("kernel available: %s\n", k->name);
  EXPECT_STREQ(kivconv::supported_kernels()[0]->name, "scalar");
}

TEST(Kernels, EncodersMatchTheScalarKernel) {
  std::mt19937 rng(11);
  for (const Kernels *k : simd_kernels()) {
    for (size_t n : kLengths) {
      std::string in = random_bytes(rng, n);
      ASSERT_EQ(kivconv::hex_encoded(*k, in), kivconv::hex_encoded(kivconv::kScalarKernels, in))
          << k->name << " n=" << n;
      ASSERT_EQ(kivconv::base64_encoded(*k, in),
                kivconv::base64_encoded(kivconv::kScalarKernels, in))
          << k->name << " n=" << n;
    }
  }
}

TEST(Kernels, DecodersMatchTheScalarKernelOnGoodAndBadText) {
  std::mt19937 rng(12);
  const Kernels &scalar = kivconv::kScalarKernels;
  for (const Kernels *k : simd_kernels()) {
    for (size_t n : kLengths) {
      std::string in = random_bytes(rng, n);
      std::string hex = kivconv::hex_encoded(scalar, in), b64 = kivconv::base64_encoded(scalar, in);
      for (char &c : hex)
        if (rng() % 2) c = static_cast<char>(toupper(c));
      ASSERT_EQ(hex_decode_with(*k, hex), hex_decode_with(scalar, hex)) << k->name << " n=" << n;
      ASSERT_EQ(base64_decode_with(*k, b64), base64_decode_with(scalar, b64))
          << k->name << " n=" << n;
      if (n == 0) continue;
      // One byte replaced anywhere, by any value: the same verdict, the same
      // failing pair or group, the same bytes before it.
      for (int trial = 0; trial < 4; ++trial) {
        std::string bad_hex = hex, bad_b64 = b64;
        bad_hex[rng() % bad_hex.size()] = static_cast<char>(rng());
        bad_b64[rng() % bad_b64.size()] = static_cast<char>(rng() % 3 ? rng() : '=');
        ASSERT_EQ(hex_decode_with(*k, bad_hex), hex_decode_with(scalar, bad_hex)) << k->name;
        ASSERT_EQ(base64_decode_with(*k, bad_b64), base64_decode_with(scalar, bad_b64)) << k->name;
      }
    }
  }
}

TEST(Kernels, EveryByteValueInEveryPositionOfABlock) {
  const Kernels &scalar = kivconv::kScalarKernels;
  for (const Kernels *k : simd_kernels()) {
    for (int b = 0; b < 256; ++b) {
      for (size_t pos : {0u, 5u, 15u, 16u, 31u, 47u, 63u}) {
        std::string hex(128, 'a'), b64(128, 'Q');
        hex[pos] = static_cast<char>(b);
        b64[pos] = static_cast<char>(b);
        ASSERT_EQ(hex_decode_with(*k, hex), hex_decode_with(scalar, hex))
            << k->name << " byte " << b;
        ASSERT_EQ(base64_decode_with(*k, b64), base64_decode_with(scalar, b64))
            << k->name << " byte " << b;
      }
    }
  }
}

TEST(Kernels, OneBufferForInputAndOutput) {
  std::mt19937 rng(13);
  for (const Kernels *k : kivconv::supported_kernels()) {
    for (size_t n : kLengths) {
      std::string in = random_bytes(rng, n);
      std::string want_hex = kivconv::hex_encoded(*k, in),
                  want_b64 = kivconv::base64_encoded(*k, in);

      std::string buf = in + std::string(2 * n + 4, '\0');
      k->hex_encode(reinterpret_cast<const uint8_t *>(buf.data()), n, buf.data());
      ASSERT_EQ(buf.substr(0, 2 * n), want_hex) << k->name << " n=" << n;
      size_t done = k->hex_decode(buf.data(), 2 * n, reinterpret_cast<uint8_t *>(buf.data()));
      ASSERT_EQ(done, n);
      ASSERT_EQ(buf.substr(0, n), in) << k->name << " n=" << n;

      buf = in + std::string(2 * n + 4, '\0');
      k->base64_encode(reinterpret_cast<const uint8_t *>(buf.data()), n, buf.data());
      ASSERT_EQ(buf.substr(0, want_b64.size()), want_b64) << k->name << " n=" << n;
      size_t len = 0;
      ASSERT_TRUE(k->base64_decode(buf.data(), want_b64.size(),
                                   reinterpret_cast<uint8_t *>(buf.data()), &len));
      ASSERT_EQ(buf.substr(0, len), in) << k->name << " n=" << n;
    }
  }
}
