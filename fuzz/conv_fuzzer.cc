// The conversions: round trips, strict decoding (a text that decodes
// re-encodes to itself, pad bits aside), and every kernel set against the
// scalar one on the same input, in separate buffers and in one.
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "kivconv/kernel_sets.h"
#include "kivconv/kernel_strings.h"

using kivconv::Kernels;

namespace {

// Decodes; returns the verdict and the bytes the contract fixes.
bool decode_hex(const Kernels &k, const std::string &text, std::string *out) {
  out->clear();
  if (text.size() % 2) return false;
  out->assign(text.size() / 2 + 64, '\0');
  size_t done = k.hex_decode(text.data(), text.size(), reinterpret_cast<uint8_t *>(out->data()));
  out->resize(done);
  return done == text.size() / 2;
}

bool decode_base64(const Kernels &k, const std::string &text, std::string *out) {
  out->clear();
  if (text.size() % 4) return false;
  out->assign(text.size() / 4 * 3 + 64, '\0');
  size_t len = 0;
  bool ok =
      k.base64_decode(text.data(), text.size(), reinterpret_cast<uint8_t *>(out->data()), &len);
  out->resize(len);
  return ok;
}

// The same text with its last group's pad bits cleared, as an encoder
// would write it.
std::string canonical_base64(const std::string &text) {
  std::string s = text;
  size_t pads = 0;
  while (pads < 2 && pads < s.size() && s[s.size() - 1 - pads] == '=') ++pads;
  if (pads == 0 || s.size() < 4) return s;
  char &last = s[s.size() - 1 - pads];
  uint8_t v = kivconv::kBase64Values[static_cast<uint8_t>(last)];
  if (v < 64) last = kivconv::kBase64Alphabet[pads == 2 ? v & 0x30 : v & 0x3c];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const Kernels &scalar = kivconv::kScalarKernels;
  std::string want_hex = kivconv::hex_encoded(scalar, input),
              want_b64 = kivconv::base64_encoded(scalar, input), bytes;
  FUZZ_CHECK(decode_hex(scalar, want_hex, &bytes) && bytes == input);
  FUZZ_CHECK(decode_base64(scalar, want_b64, &bytes) && bytes == input);

  std::string hex_bytes, b64_bytes;
  bool hex_ok = decode_hex(scalar, input, &hex_bytes);
  bool b64_ok = decode_base64(scalar, input, &b64_bytes);
  if (hex_ok) {
    std::string lower = input;
    for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    FUZZ_CHECK(kivconv::hex_encoded(scalar, hex_bytes) == lower);
  }
  if (b64_ok) FUZZ_CHECK(kivconv::base64_encoded(scalar, b64_bytes) == canonical_base64(input));

  for (const Kernels *k : kivconv::supported_kernels()) {
    FUZZ_CHECK(kivconv::hex_encoded(*k, input) == want_hex);
    FUZZ_CHECK(kivconv::base64_encoded(*k, input) == want_b64);
    std::string got;
    FUZZ_CHECK(decode_hex(*k, input, &got) == hex_ok && got == hex_bytes);
    FUZZ_CHECK(decode_base64(*k, input, &got) == b64_ok && got == b64_bytes);
    // The text at another distance from a cache line: decoders may first
    // bring their loads to one.
    if (input.size() % 4 == 0) {
      const size_t shift = 1 + input.size() % 63;
      std::string shifted = std::string(shift, '\0') + input;
      shifted.resize(shift + input.size() + input.size() / 4 * 3);
      size_t len = 0;
      const bool ok = k->base64_decode(
          shifted.data() + shift, input.size(),
          reinterpret_cast<uint8_t *>(shifted.data() + shift + input.size()), &len);
      FUZZ_CHECK(ok == b64_ok && len == b64_bytes.size() &&
                 shifted.compare(shift + input.size(), len, b64_bytes) == 0);
    }
    // One buffer for input and output.
    std::string buf = input + std::string(2 * input.size() + 4, '\0');
    k->hex_encode(reinterpret_cast<const uint8_t *>(buf.data()), input.size(), buf.data());
    FUZZ_CHECK(std::memcmp(buf.data(), want_hex.data(), want_hex.size()) == 0);
    buf = input + std::string(2 * input.size() + 4, '\0');
    k->base64_encode(reinterpret_cast<const uint8_t *>(buf.data()), input.size(), buf.data());
    FUZZ_CHECK(std::memcmp(buf.data(), want_b64.data(), want_b64.size()) == 0);
    if (input.size() % 4 == 0) {
      buf = input;
      size_t len = 0;
      const bool ok =
          k->base64_decode(buf.data(), buf.size(), reinterpret_cast<uint8_t *>(buf.data()), &len);
      FUZZ_CHECK(ok == b64_ok && len == b64_bytes.size() && buf.compare(0, len, b64_bytes) == 0);
    }
  }
  return 0;
}
