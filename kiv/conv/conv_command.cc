/*
 * Runs one conversion from a file or standard input to the output stream. run_conv settles the
 * arguments and the descriptor; run_stream wraps that descriptor and io.out in two small adapters,
 * through which convert_stream pulls and pushes its blocks, and turns the result into a message
 * and a status.
 */
#include "conv/conv_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/reasons.h"
#include "common/translation.h"
#include "common/usage.h"
#include "conv/conversions.h"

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

// Reads until `block` is full or the input ends; the count, or -1.
class DescriptorInput final : public ConvInput {
 public:
  explicit DescriptorInput(int fd) : fd_(fd) {}
  int64_t fill(char *block, int64_t size) override {
    int64_t have = 0;
    // A pipe may hand over fewer bytes than asked. The loop goes on because convert_stream takes a
    // block shorter than its full size for the last one, and would stop early.
    while (have < size) {
      const ssize_t n = read(fd_, block + have, static_cast<size_t>(size - have));
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      have += n;
    }
    return have;
  }

 private:
  int fd_;
};

class StreamOutput final : public ConvOutput {
 public:
  explicit StreamOutput(FILE *out) : out_(out) {}
  bool put(std::string_view bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size();
  }

 private:
  FILE *out_;
};

// Converts what `fd` reads to io.out; refused input is told as a file's
// message, and output that fails ends the stream, for the caller to tell.
int run_stream(const Conversion &c, const char *name, int fd, const Streams &io) {
  struct env e;
  init_env(&e);
  DescriptorInput in(fd);
  StreamOutput out(io.out);
  std::string reason;
  switch (convert_stream(c, &e, in, out, &reason)) {
    case ConvResult::converted:
      return kStatusDone;
    case ConvResult::refused:
      print_file_message(io.err, kCommand, name, reason);
      return kStatusFailed;
    case ConvResult::unwritten:
      break;
  }
  return kStatusFailed;
}

}  // namespace

CommandWords conv_words() {
  static constexpr OptionWords kOptions[] = {{"-h"}, {"--help"}, {"--"}};
  return {"conv", kOptions, conversion_names(), true};
}

int run_conv(int argc, char **argv, const Streams &io) {
  // Help is heard only as the sole argument: in "conv hex --help", the last word is taken as a
  // file name.
  const bool help =
      argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
  const Conversion *c = argc >= 2 ? conversion_named(argv[1]) : nullptr;
  // "--" may come before the file, which can then begin with '-'.
  const int first_operand = argc >= 3 && std::strcmp(argv[2], "--") == 0 ? 3 : 2;
  // "conv hex -- -x" has argc 4 and first_operand 3, so one operand. "conv" alone gives -1, which
  // passes the test below, but c is then null.
  const int operands = argc - first_operand;
  // A negative status means carry on. The code after this dereferences c, so it relies on an
  // ending status for an unknown conversion.
  if (const int status = usage_status(help || (c != nullptr && operands <= 1), help, kUsage, io);
      status >= 0)
    return status;
  const char *file = operands == 1 ? argv[first_operand] : nullptr;
  const bool from_file = file != nullptr && std::strcmp(file, "-") != 0;
  const char *name = from_file ? file : "-";
  // O_NOCTTY keeps a terminal given as FICHIER from becoming the controlling one.
  const int fd = from_file ? open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY) : io.in;
  if (fd < 0) {
    const int error = errno;
    print_file_message(io.err, kCommand, name, reason_of(error));
    return kStatusFailed;
  }
  const int status = run_stream(*c, name, fd, io);
  // Only the descriptor opened here is closed; io.in belongs to the caller.
  if (from_file) close(fd);
  return status;
}
