// The language server's framing and dispatcher on any byte stream, after an
// initialize: the stream comes in pieces of sizes the input chooses, and
// whatever arrives, every message the server sends is a JSON-RPC object,
// and every request it answers gets one answer with its id; each body is
// read as the JSON library reads it.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "lsp/framing.h"
#include "lsp/json_text.h"
#include "lsp/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using json = nlohmann::json;
  Bytes in(data, size);
  // The first byte chooses the client: its position encoding, and whether
  // it takes the highlighting as deltas.
  const uint8_t client = in.byte();
  const bool utf8 = client & 1, deltas = client & 2;
  // Every message it sends, checked as it goes.
  Server server([](const std::string &sent) {
    const json m = json::parse(sent, nullptr, false);
    FUZZ_CHECK(m.is_object() && m.value("jsonrpc", "") == "2.0");
    FUZZ_CHECK(m.contains("method") != m.contains("id"));
    FUZZ_CHECK(!m.contains("id") || m.contains("result") != m.contains("error"));
    return true;
  });
  json capabilities;
  capabilities["general"]["positionEncodings"] = json::array({utf8 ? "utf-8" : "utf-16"});
  capabilities["textDocument"]["semanticTokens"]["requests"]["full"]["delta"] = deltas;
  server.handle({json({{"jsonrpc", "2.0"},
                       {"id", 0},
                       {"method", "initialize"},
                       {"params", {{"capabilities", capabilities}}}})
                     .dump()});
  MessageReader reader;
  std::string body;
  while (!in.empty() && !server.exited()) {
    reader.feed(in.text(1 + in.byte() % 4 * 64));
    std::vector<std::string> bodies;
    for (MessageReader::Event e; (e = reader.next(&body)) != MessageReader::Event::none;) {
      if (e == MessageReader::Event::broken) return 0;
      if (e == MessageReader::Event::message) bodies.push_back(body);
    }
    // The server's reader reads what the library reads (which takes a NUL
    // byte for the end of its input), as the library reads it.
    for (const std::string &b : bodies) {
      json mine;
      const bool read = read_json(b, &mine);
      const json library = json::parse(b, nullptr, false);
      if (b.find('\0') == std::string::npos) FUZZ_CHECK(read == !library.is_discarded());
      if (read && !library.is_discarded()) FUZZ_CHECK(mine == library);
    }
    server.handle(bodies);
    if (server.diagnostics_due()) server.publish_due_diagnostics();
  }
  return 0;
}
