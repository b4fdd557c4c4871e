#include "conv/conversions.h"

#include <cerrno>
#include <iterator>

#include "common/reasons.h"
#include "common/record.h"
#include "common/translation.h"
#include "kivconv.h"
#include "kivconv/kernels.h"

struct Conversion {
  std::string_view name;
  kivconv_fn convert;
  int64_t (*first_bad)(std::string_view block, int64_t offset, bool last);
  int unit;                          // input bytes of a whole group or pair
  const char *invalid, *incomplete;  // the errors, without their offset
  bool padded;                       // '=' may close the input, and only the input
};

namespace {

// A multiple of 12, so that every block but the last keeps Base64 groups
// (3 bytes in, 4 out) and hex pairs whole.
constexpr int32_t kBlock = 3 << 20;

// Where the first hex pair or Base64 group that the decoders refuse starts
// in `block` (whose first byte is at `offset` of the input; `last`: the
// block ends the input, so that Base64 padding may close it); -1 when there
// is none. The kernels' own verdicts, so that the offset reported is where
// the library failed.
int64_t no_bad_input(std::string_view, int64_t, bool) { return -1; }
int64_t first_bad_hex_pair(std::string_view block, int64_t offset, bool) {
  const size_t at = kivconv::first_bad_hex_pair(block.data(), block.size());
  return at == block.size() ? -1 : offset + static_cast<int64_t>(at);
}
int64_t first_bad_base64_group(std::string_view block, int64_t offset, bool last) {
  const size_t at = kivconv::first_bad_base64_group(block.data(), block.size(), last);
  return at == block.size() ? -1 : offset + static_cast<int64_t>(at);
}

constexpr Conversion kConversions[] = {
    {"hex", str2hex, no_bad_input, 1, "", "", false},
    {"unhex", hex2str, first_bad_hex_pair, 2, message_id("paire hexadecimale invalide"),
     message_id("paire hexadecimale incomplete"), false},
    {"b64", str2base64, no_bad_input, 1, "", "", false},
    {"unb64", base642str, first_bad_base64_group, 4, message_id("groupe Base64 invalide"),
     message_id("groupe Base64 incomplet"), true},
};

constexpr std::string_view kNames[] = {kConversions[0].name, kConversions[1].name,
                                       kConversions[2].name, kConversions[3].name};
static_assert(std::size(kNames) == std::size(kConversions));

// Why a decoder refused the group at `at` when the input's last block
// (from `offset`) ends with a line end, which the encoders of other
// tools add and the decoders take as a bad byte: that group holds it.
std::string line_end_note(const Conversion &c, std::string_view block, int64_t offset, int64_t at) {
  const size_t text_end = block.find_last_not_of("\r\n") + 1;  // 0 when all are line ends
  if (text_end == block.size() || at + c.unit <= offset + static_cast<int64_t>(text_end)) return "";
  return translated_with(" : le texte finit par un saut de ligne, que %s n'accepte pas", {c.name});
}

// The error `what` (one of the conversion's), at byte `at` of the input.
std::string refused_at(const char *what, int64_t at) {
  return translated_with("%s a l'octet %s", {translated(what), std::to_string(at)});
}

}  // namespace

std::span<const std::string_view> conversion_names() { return kNames; }

const Conversion *conversion_named(std::string_view name) {
  for (const Conversion &c : kConversions)
    if (c.name == name) return &c;
  return nullptr;
}

ConvResult convert_stream(const Conversion &c, struct env *e, ConvInput &input, ConvOutput &output,
                          std::string *reason) {
  Record in(e), out(e);
  if (dynCtrl(e, in.get(), kBlock, 0) != 0) {
    *reason = reason_of(ENOMEM);
    return ConvResult::refused;
  }
  for (int64_t offset = 0;; offset += kBlock) {
    const int64_t n = input.fill(in.get()->data, kBlock);
    if (n < 0) {
      *reason = reason_of(errno);
      return ConvResult::refused;
    }
    const bool last = n < kBlock;
    dynSetLen(e, in.get(), static_cast<int32_t>(n));
    const std::string_view block(in.get()->data, static_cast<size_t>(n));
    if (n % c.unit != 0) {
      const int64_t at = offset + n - n % c.unit;
      *reason = refused_at(c.incomplete, at) + line_end_note(c, block, offset, at);
      return ConvResult::refused;
    }
    // A block takes '=' as its padding: only the last one may have it.
    const bool padded_inside = c.padded && !last && block.back() == '=';
    const int64_t failures = dynAllocFailures(e);
    if (c.convert(e, in.get(), out.get()) != 0 || padded_inside) {
      // The conversions refuse with -1 for bad input and for no room alike.
      if (dynAllocFailures(e) != failures) {
        *reason = reason_of(ENOMEM);
        return ConvResult::refused;
      }
      int64_t at = c.first_bad(block, offset, last);
      if (at < 0) at = offset;
      *reason = refused_at(c.invalid, at) + (last ? line_end_note(c, block, offset, at) : "");
      return ConvResult::refused;
    }
    if (!output.put(out.view())) return ConvResult::unwritten;
    if (last) return ConvResult::converted;
  }
}
