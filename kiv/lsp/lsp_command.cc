#include "lsp/lsp_command.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/nearest_name.h"
#include "common/quoted_name.h"
#include "common/reasons.h"
#include "common/translation.h"
#include "common/usage.h"
#include "lsp/framing.h"
#include "lsp/server.h"

namespace {

constexpr char kCommand[] = "kiv lsp";  // the prefix of its messages

constexpr const char *kUsage = message_id(
    "Usage: kiv lsp [--stdio]\n"
    "Serveur de langage (Language Server Protocol 3.17) pour les sources Kiv et\n"
    "les fichiers de regles (*.rules) : formatage du document, d'une selection et\n"
    "a la frappe, diagnostics des blocs, coloration, replis et symboles. Il parle\n"
    "JSON-RPC sur l'entree et la sortie standard, et n'ecrit aucun fichier.\n"
    "Un message depasse au plus 256 Mio, les documents ouverts 1 Gio ensemble.\n"
    "  --stdio     sans effet : l'entree et la sortie standard sont le seul canal\n"
    "  -h, --help  affiche cette aide\n"
    "Statut : 0 apres shutdown puis exit, 1 exit sans shutdown, 2 une erreur\n"
    "(entree coupee ou illisible, sortie en echec, usage).\n");

// How long diagnostics wait for the typing to pause.
constexpr std::chrono::milliseconds kDiagnosticsDelay{150};

using Clock = std::chrono::steady_clock;

// Writes one body of the server's, framed, and sends it on at once; false
// when the output fails.
bool write_framed(FILE *out, const std::string &body) {
  const std::string header = framed_header(body.size());
  return std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
         std::fwrite(body.data(), 1, body.size(), out) == body.size() && std::fflush(out) == 0;
}

int serve(const Streams &io) {
  // A client gone is an output error to report, not a signal that kills.
  signal(SIGPIPE, SIG_IGN);
  Server server([out = io.out](const std::string &body) { return write_framed(out, body); });
  MessageReader reader;
  std::string block(kReadBlock, '\0');
  Clock::time_point diagnostics_at{};
  for (;;) {
    int timeout = -1;
    if (server.diagnostics_due()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(diagnostics_at - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, wait.count()));
    }
    pollfd p{io.in, POLLIN, 0};
    const int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      server.publish_due_diagnostics();
      if (server.output_failed()) break;
      continue;
    }
    const ssize_t n = ready < 0 ? -1 : read(io.in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      print_file_message(io.err, kCommand, translated("entree standard"), reason_of(errno));
      return kStatusFailed;
    }
    if (n == 0) {
      if (reader.mid_message())
        print_message(io.err, kCommand, translated("l'entree s'arrete au milieu d'un message"));
      else
        print_message(io.err, kCommand, translated("fin de l'entree sans exit"));
      return kStatusFailed;
    }
    const uint64_t changes = server.changes();
    reader.feed(std::string_view(block.data(), static_cast<size_t>(n)));
    std::vector<std::string> bodies;
    std::string body;
    for (MessageReader::Event e; (e = reader.next(&body)) != MessageReader::Event::none;) {
      if (e == MessageReader::Event::message) {
        // The room the reader grew for a large body goes back before the
        // body is parsed (see below).
        if (body.size() >= kHandedOverBody) malloc_trim(0);
        bodies.push_back(std::move(body));
      } else if (e == MessageReader::Event::too_large || e == MessageReader::Event::unheld) {
        server.handle(std::move(bodies));  // the messages before it come first
        bodies.clear();
        server.refuse_message(
            body, reader.skipped_size(),
            e == MessageReader::Event::unheld
                ? ": " + reason_of(ENOMEM)
                : translated_with(" (limite %s Mio)", {std::to_string(kMaxMessageBytes >> 20)}));
      } else {
        server.handle(std::move(bodies));
        print_message(io.err, kCommand, translated_with("flux illisible: %s", {body}));
        return kStatusFailed;
      }
    }
    server.handle(std::move(bodies));
    if (server.output_failed()) break;
    // The room a huge document's requests took (its message, its formatted
    // text) goes back to the system: the allocator keeps freed blocks below
    // 32 MiB for later, and a server that once answered on a 20 MB line would
    // hold several times that for good. Ordinary documents keep the room
    // they reuse from one request to the next.
    if (server.holds_document_of(kHandedOverBody)) malloc_trim(0);
    if (server.exited()) return server.exit_status();
    if (server.changes() != changes) diagnostics_at = Clock::now() + kDiagnosticsDelay;
  }
  // Output that fails ends the session; the caller tells why, from the
  // stream's error.
  return kStatusFailed;
}

}  // namespace

CommandWords lsp_words() {
  // The arguments run_lsp takes.
  static constexpr OptionWords kOptions[] = {{"--stdio"}, {"-h"}, {"--help"}};
  return {"lsp", kOptions};
}

int run_lsp(int argc, char **argv, const Streams &io) {
  bool parsed = true, help = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      help = true;
    } else if (std::strcmp(argv[i], "--stdio") != 0) {
      std::vector<std::string_view> names;
      for (const OptionWords &w : lsp_words().options) names.push_back(w.name);
      print_message(io.err, kCommand,
                    translated_with("argument inconnu %s", {echoed_argument(argv[i])}) +
                        suggestion(argv[i], names));
      parsed = false;
    }
  }
  if (const int status = usage_status(parsed, help, kUsage, io); status >= 0) return status;
  return serve(io);
}
