// Every kernel set gives the scalar kernels' bytes and verdicts, on random
// inputs around every block size, on texts with one bad byte anywhere, and
// with input and output in one buffer; none reads or writes a byte beyond
// its input and output.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kivconv/kernel_sets.h"
#include "kivconv/kernel_strings.h"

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
  bool past_room;     // whether a byte beyond the room for the output changed
};

constexpr char kUnwritten = '\x5a';

Decoded hex_decode_with(const Kernels &k, const std::string &text) {
  const size_t room = text.size() / 2;
  std::string out(room + 64, kUnwritten);
  size_t done = k.hex_decode(text.data(), text.size(), reinterpret_cast<uint8_t *>(out.data()));
  return {done == room, done, out.substr(0, done), out.substr(room) != std::string(64, kUnwritten)};
}

Decoded base64_decode_with(const Kernels &k, const std::string &text) {
  const size_t room = text.size() / 4 * 3;
  std::string out(room + 64, kUnwritten);
  size_t len = 0;
  bool ok =
      k.base64_decode(text.data(), text.size(), reinterpret_cast<uint8_t *>(out.data()), &len);
  return {ok, len, out.substr(0, len), out.substr(room) != std::string(64, kUnwritten)};
}

bool operator==(const Decoded &a, const Decoded &b) {
  return a.ok == b.ok && a.len == b.len && a.bytes == b.bytes && a.past_room == b.past_room;
}

// Pages with an unmapped page on each side: a kernel that reads or writes
// one byte beyond the buffers it is given faults.
class FencedPages {
 public:
  explicit FencedPages(size_t pages) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    size_ = (pages + 2) * page_;
    void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
    if (base_ != nullptr && (mprotect(base_, page_, PROT_NONE) != 0 ||
                             mprotect(base_ + size_ - page_, page_, PROT_NONE) != 0)) {
      munmap(base_, size_);
      base_ = nullptr;
    }
  }
  ~FencedPages() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  FencedPages(const FencedPages &) = delete;
  FencedPages &operator=(const FencedPages &) = delete;

  bool ok() const { return base_ != nullptr; }
  char *start() const { return base_ + page_; }                          // the fence just before
  char *end_minus(size_t n) const { return base_ + size_ - page_ - n; }  // the fence just after

 private:
  size_t page_, size_;
  char *base_;
};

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

TEST(Kernels, EveryByteValueInEveryPosition) {
  const Kernels &scalar = kivconv::kScalarKernels;
  // Texts shorter than a block, one block, between blocks and whole blocks,
  // each also with one and two padding characters where it can hold them.
  std::vector<std::string> hex_texts, b64_texts;
  for (size_t len : {4u, 28u, 60u, 64u, 68u, 92u, 96u, 100u, 128u, 132u, 136u, 140u, 144u, 172u,
                     256u, 260u, 264u}) {
    hex_texts.emplace_back(len, 'a');
    b64_texts.emplace_back(len, 'Q');
    b64_texts.push_back(std::string(len - 1, 'Q') + "=");
    b64_texts.push_back(std::string(len - 2, 'A') + "==");
  }
  for (const Kernels *k : simd_kernels()) {
    for (int b = 0; b < 256; ++b) {
      for (const std::string &good : hex_texts) {
        for (size_t pos = 0; pos < good.size(); ++pos) {
          std::string hex = good;
          hex[pos] = static_cast<char>(b);
          ASSERT_EQ(hex_decode_with(*k, hex), hex_decode_with(scalar, hex))
              << k->name << " byte " << b << " at " << pos << " of " << hex.size();
        }
      }
      for (const std::string &good : b64_texts) {
        for (size_t pos = 0; pos < good.size(); ++pos) {
          std::string b64 = good;
          b64[pos] = static_cast<char>(b);
          ASSERT_EQ(base64_decode_with(*k, b64), base64_decode_with(scalar, b64))
              << k->name << " byte " << b << " at " << pos << " of " << b64.size();
        }
      }
    }
  }
}

TEST(Kernels, NothingBeyondTheInputIsReadOrBeyondTheOutputWritten) {
  std::mt19937 rng(14);
  const size_t most = 300;
  FencedPages in_pages(1), out_pages(1);
  ASSERT_TRUE(in_pages.ok() && out_pages.ok());
  for (const Kernels *k : kivconv::supported_kernels()) {
    for (size_t n = 0; n <= most; ++n) {
      const std::string bytes = random_bytes(rng, n);
      const std::string b64 = kivconv::base64_encoded(kivconv::kScalarKernels, bytes);
      const std::string hex = kivconv::hex_encoded(kivconv::kScalarKernels, bytes);
      // Input and output each against the fence after them, then against
      // the one before them.
      for (bool at_end : {true, false}) {
        const auto place = [&](const FencedPages &p, size_t size) {
          return at_end ? p.end_minus(size) : p.start();
        };
        char *in = place(in_pages, b64.size());
        std::copy(b64.begin(), b64.end(), in);
        // The room for a decoded text counts its padding as bytes.
        auto *out = reinterpret_cast<uint8_t *>(place(out_pages, b64.size() / 4 * 3));
        size_t len = 0;
        ASSERT_TRUE(k->base64_decode(in, b64.size(), out, &len)) << k->name << " n=" << n;
        ASSERT_EQ(std::string(reinterpret_cast<char *>(out), len), bytes) << k->name;

        in = place(in_pages, hex.size());
        std::copy(hex.begin(), hex.end(), in);
        out = reinterpret_cast<uint8_t *>(place(out_pages, n));
        ASSERT_EQ(k->hex_decode(in, hex.size(), out), n) << k->name;

        in = place(in_pages, n);
        std::copy(bytes.begin(), bytes.end(), in);
        char *text = place(out_pages, b64.size());
        k->base64_encode(reinterpret_cast<uint8_t *>(in), n, text);
        ASSERT_EQ(std::string(text, b64.size()), b64) << k->name << " n=" << n;
        text = place(out_pages, hex.size());
        k->hex_encode(reinterpret_cast<uint8_t *>(in), n, text);
        ASSERT_EQ(std::string(text, hex.size()), hex) << k->name << " n=" << n;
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

// The offsets that `kiv conv` reports are the scalar decoders' own failing
// pair or group: the finders agree with them on text with one bad byte
// anywhere, and a text that a longer input continues takes no padding.
TEST(Kernels, FirstBadPairAndGroupAreWhereTheDecodersFail) {
  std::mt19937 rng(7);
  const Kernels &scalar = kivconv::kScalarKernels;
  for (size_t n : {1u, 2u, 3u, 47u, 48u, 300u}) {
    const std::string in = random_bytes(rng, n);
    std::string hex = kivconv::hex_encoded(scalar, in), b64 = kivconv::base64_encoded(scalar, in);
    EXPECT_EQ(kivconv::first_bad_hex_pair(hex.data(), hex.size()), hex.size());
    EXPECT_EQ(kivconv::first_bad_base64_group(b64.data(), b64.size(), true), b64.size());
    const bool padded = b64.back() == '=';
    EXPECT_EQ(kivconv::first_bad_base64_group(b64.data(), b64.size(), false),
              padded ? b64.size() - 4 : b64.size());
    for (int trial = 0; trial < 16; ++trial) {
      std::string bad_hex = hex, bad_b64 = b64;
      bad_hex[rng() % bad_hex.size()] = static_cast<char>(rng());
      bad_b64[rng() % bad_b64.size()] = static_cast<char>(rng() % 3 ? rng() : '=');
      const Decoded h = hex_decode_with(scalar, bad_hex), b = base64_decode_with(scalar, bad_b64);
      EXPECT_EQ(kivconv::first_bad_hex_pair(bad_hex.data(), bad_hex.size()),
                h.ok ? bad_hex.size() : 2 * h.len);
      EXPECT_EQ(kivconv::first_bad_base64_group(bad_b64.data(), bad_b64.size(), true),
                b.ok ? bad_b64.size() : b.len / 3 * 4);
    }
  }
}
