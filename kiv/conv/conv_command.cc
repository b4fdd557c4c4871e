#include "conv/conv_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/reasons.h"
#include "common/record.h"
#include "common/translation.h"
#include "common/usage.h"
#include "kivconv.h"
#include "kivconv/kernels.h"

namespace {

constexpr char kCommand[] = "kiv conv";  // the prefix of its messages

constexpr const char *kUsage = message_id(
    "Usage: kiv conv (hex | unhex | b64 | unb64) [--] [FICHIER]\n"
    "Convertit FICHIER, ou l'entree standard (sans FICHIER ou pour -), vers la sortie\n"
    "standard, par blocs :\n"
    "  hex    octets vers hexadecimal en minuscules\n"
    "  unhex  hexadecimal (majuscules ou minuscules, sans separateur) vers octets\n"
    "  b64    octets vers Base64 (alphabet standard, '=' final, sans retour a la ligne)\n"
    "  unb64  Base64 avec '=' final vers octets ; rien hors de l'alphabet n'est ignore\n"
    "Une entree refusee donne sa position en octets.\n"
    "Statut : 0 converti, 2 une erreur (entree refusee, fichier illisible, sortie en\n"
    "echec, memoire, usage).\n");

// A multiple of 12, so that every block but the last keeps Base64 groups
// (3 bytes in, 4 out) and hex pairs whole.
constexpr int32_t kBlock = 3 << 20;

struct Conversion {
  const char *name;
  kivconv_fn convert;
  int64_t (*first_bad)(std::string_view block, int64_t offset, bool last);
  int unit;                          // input bytes of a whole group or pair
  const char *invalid, *incomplete;  // the errors, without their offset
  bool padded;                       // '=' may close the input, and only the input
};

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

// Reads until `block` is full or the input ends; the count, or -1.
int64_t fill(int fd, char *block, int64_t size) {
  int64_t have = 0;
  while (have < size) {
    const ssize_t n = read(fd, block + have, static_cast<size_t>(size - have));
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    have += n;
  }
  return have;
}

class Stream {
 public:
  Stream(const Conversion &c, const char *name, const Streams &io) : c_(c), name_(name), io_(io) {
    init_env(&env_);
  }

  int run(int fd) {
    Record in(&env_), out(&env_);
    if (dynCtrl(&env_, in.get(), kBlock, 0) != 0) return fail(reason_of(ENOMEM));
    for (int64_t offset = 0;; offset += kBlock) {
      const int64_t n = fill(fd, in.get()->data, kBlock);
      if (n < 0) return fail(reason_of(errno));
      const bool last = n < kBlock;
      dynSetLen(&env_, in.get(), static_cast<int32_t>(n));
      if (n % c_.unit != 0) {
        const int64_t at = offset + n - n % c_.unit;
        return fail(
            refused_at(c_.incomplete, at) +
            line_end_note(std::string_view(in.get()->data, static_cast<size_t>(n)), offset, at));
      }
      const std::string_view block(in.get()->data, static_cast<size_t>(n));
      // A block takes '=' as its padding: only the last one may have it.
      const bool padded_inside = c_.padded && !last && block.back() == '=';
      const int64_t failures = dynAllocFailures(&env_);
      if (c_.convert(&env_, in.get(), out.get()) != 0 || padded_inside) {
        // The conversions refuse with -1 for bad input and for no room alike.
        if (dynAllocFailures(&env_) != failures) return fail(reason_of(ENOMEM));
        return fail_at(block, offset, last);
      }
      // Output that fails ends the stream; the caller tells why.
      if (std::fwrite(out.get()->data, 1, static_cast<size_t>(out.get()->len), io_.out) !=
          static_cast<size_t>(out.get()->len))
        return kStatusFailed;
      if (last) return kStatusDone;
    }
  }

 private:
  int fail(const std::string &reason) {
    print_file_message(io_.err, kCommand, name_, reason);
    return kStatusFailed;
  }
  int fail_at(std::string_view block, int64_t offset, bool last) {
    int64_t at = c_.first_bad(block, offset, last);
    if (at < 0) at = offset;
    return fail(refused_at(c_.invalid, at) + (last ? line_end_note(block, offset, at) : ""));
  }
  // The error `what` (one of the conversion's), at byte `at` of the input.
  static std::string refused_at(const char *what, int64_t at) {
    return translated_with("%s a l'octet %s", {translated(what), std::to_string(at)});
  }
  // Why a decoder refused the group at `at` when the input's last block
  // (from `offset`) ends with a line end, which the encoders of other
  // tools add and the decoders take as a bad byte: that group holds it.
  std::string line_end_note(std::string_view block, int64_t offset, int64_t at) const {
    const size_t text_end = block.find_last_not_of("\r\n") + 1;  // 0 when all are line ends
    if (text_end == block.size() || at + c_.unit <= offset + static_cast<int64_t>(text_end))
      return "";
    return translated_with(" : le texte finit par un saut de ligne, que %s n'accepte pas",
                           {c_.name});
  }

  const Conversion &c_;
  const char *name_;
  const Streams &io_;
  struct env env_;
};

}  // namespace

CommandWords conv_words() {
  static constexpr OptionWords kOptions[] = {{"-h"}, {"--help"}, {"--"}};
  static constexpr std::string_view kNames[] = {kConversions[0].name, kConversions[1].name,
                                                kConversions[2].name, kConversions[3].name};
  static_assert(std::size(kNames) == std::size(kConversions));
  return {"conv", kOptions, kNames, true};
}

int run_conv(int argc, char **argv, const Streams &io) {
  const bool help =
      argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
  const Conversion *c = nullptr;
  for (const Conversion &k : kConversions)
    if (argc >= 2 && std::strcmp(argv[1], k.name) == 0) c = &k;
  // "--" may come before the file, which can then begin with '-'.
  const int first_operand = argc >= 3 && std::strcmp(argv[2], "--") == 0 ? 3 : 2;
  const int operands = argc - first_operand;
  if (const int status = usage_status(help || (c != nullptr && operands <= 1), help, kUsage, io);
      status >= 0)
    return status;
  const char *file = operands == 1 ? argv[first_operand] : nullptr;
  const bool from_file = file != nullptr && std::strcmp(file, "-") != 0;
  const char *name = from_file ? file : "-";
  const int fd = from_file ? open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY) : io.in;
  if (fd < 0) {
    const int error = errno;
    print_file_message(io.err, kCommand, name, reason_of(error));
    return kStatusFailed;
  }
  const int status = Stream(*c, name, io).run(fd);
  if (from_file) close(fd);
  return status;
}
