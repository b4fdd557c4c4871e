// kiv lsp on a document of one huge line, under an address-space limit of a
// few times the line: every request is answered as on a short line of the
// same pattern, and the server ends with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lsp/framing.h"
#include "test_files.h"

namespace {

using json = nlohmann::json;

const char kUri[] = "file:///nonexistent/huge.kiv";

// The messages of a session that opens `line` as a document and asks for
// each of the server's answers about it, ids 10 to 14, then ends.
std::string session(const std::string &line) {
  const json doc = {{"textDocument", {{"uri", kUri}}}};
  json formatting = doc;
  formatting["options"] = {{"tabSize", 3}, {"insertSpaces", true}};
  const json messages[] = {
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}},
      {{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}},
      {{"jsonrpc", "2.0"},
       {"method", "textDocument/didOpen"},
       {"params",
        {{"textDocument",
          {{"uri", kUri}, {"languageId", "kiv"}, {"version", 1}, {"text", line}}}}}},
      {{"jsonrpc", "2.0"}, {"id", 10}, {"method", "textDocument/diagnostic"}, {"params", doc}},
      {{"jsonrpc", "2.0"}, {"id", 11}, {"method", "textDocument/foldingRange"}, {"params", doc}},
      {{"jsonrpc", "2.0"}, {"id", 12}, {"method", "textDocument/documentSymbol"}, {"params", doc}},
      {{"jsonrpc", "2.0"},
       {"id", 13},
       {"method", "textDocument/semanticTokens/full"},
       {"params", doc}},
      {{"jsonrpc", "2.0"},
       {"id", 14},
       {"method", "textDocument/formatting"},
       {"params", formatting}},
      {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}},
      {{"jsonrpc", "2.0"}, {"method", "exit"}}};
  std::string out;
  for (const json &m : messages) out += framed(m.dump());
  return out;
}

struct Answers {
  int status;
  std::map<int, json> results;  // by request id
  json pushed;                  // the diagnostics published on opening
  std::string unexpected;       // any other message
};

class KivLspHugeLine : public kiv_test::FilesTest {
 protected:
  // kiv lsp run over `input` with `bytes` of address space.
  Answers run_server(const std::string &input, rlim_t bytes);
};

Answers KivLspHugeLine::run_server(const std::string &input, rlim_t bytes) {
  const std::string in = file("in", input), out = path("out");
  const pid_t pid = fork();
  if (pid == 0) {
    const int from = open(in.c_str(), O_RDONLY), to = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(from, 0);
    dup2(to, 1);
    const struct rlimit rl = {bytes, bytes};
    setrlimit(RLIMIT_AS, &rl);
    std::vector<std::string> args{"kiv", "lsp"};
    kiv_test::detail::exec_program(KIV_PROGRAM, args);
  }
  Answers a{kiv_test::detail::wait_status(pid), {}, json(), ""};
  MessageReader reader;
  reader.feed(read(out));
  std::string body;
  while (reader.next(&body) == MessageReader::Event::message) {
    json m = json::parse(body);
    if (m.contains("result") && m["id"].is_number())
      a.results[m["id"].get<int>()] = m["result"];
    else if (m.value("method", "") == "textDocument/publishDiagnostics")
      a.pushed = m["params"]["diagnostics"];
    else
      a.unexpected += body + "\n";
  }
  return a;
}

}  // namespace

TEST_F(KivLspHugeLine, AnswersAsOnAShortLineOfTheSamePattern) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  // A 16 MB line and 160 MB of address space: the program's own start takes
  // some 20 MB; a token record and a list of the tokens, or the numbers of
  // the semantic tokens, would take several times the line.
  const size_t huge = size_t{16} << 20;
  const rlim_t limit = rlim_t{160} << 20;
  struct Case {
    const char *name;
    std::string start, unit;  // the line: its start, then the unit repeated
  } cases[] = {
      {"short tokens", "  sub f x = ", "1 + 2 "},
      {"an unterminated string", "  sub f x = \"", "a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string small = c.start, line = c.start;
    for (int i = 0; i < 5; ++i) small += c.unit;
    while (line.size() < huge) line += c.unit;
    const Answers short_line = run_server(session(small), RLIM_INFINITY);
    const Answers huge_line = run_server(session(line), limit);
    ASSERT_EQ(short_line.status, 0);
    EXPECT_EQ(huge_line.status, 0);
    EXPECT_EQ(huge_line.unexpected, "");
    EXPECT_EQ(huge_line.pushed, short_line.pushed);
    ASSERT_FALSE(short_line.pushed.empty());  // the sub is not closed
    for (int id : {10, 11, 12, 13, 14}) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(short_line.results.count(id));
      ASSERT_TRUE(huge_line.results.count(id));
      json want = short_line.results.at(id);
      if (id == 12)  // the symbol of the sub runs to the end of the line
        want[0]["range"]["end"]["character"] = line.size();
      if (id == 13) {  // a huge line gets no highlighting
        EXPECT_NE(want["data"], json::array());
        want["data"] = json::array();
      }
      EXPECT_EQ(huge_line.results.at(id), want);
    }
    // The formatting removes the indentation, on either line.
    EXPECT_EQ(huge_line.results.at(14).size(), 1u);
  }
}

// A message that the memory left cannot hold is skipped as it comes: the
// request gets an error, a notification is told, and the server goes on.
TEST_F(KivLspHugeLine, AMessageTheMemoryCannotHoldIsSkipped) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  const std::string pad(size_t{96} << 20, 'a');  // under the message limit, over the memory's
  const json messages[] = {
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}},
      {{"jsonrpc", "2.0"},
       {"id", 7},
       {"method", "textDocument/formatting"},
       {"params", {{"textDocument", {{"uri", kUri}}}, {"pad", pad}}}},
      {{"jsonrpc", "2.0"},
       {"method", "textDocument/didOpen"},
       {"params",
        {{"textDocument", {{"uri", kUri}, {"languageId", "kiv"}, {"version", 1}, {"text", pad}}}}}},
      {{"jsonrpc", "2.0"},
       {"id", 8},
       {"method", "textDocument/formatting"},
       {"params", {{"textDocument", {{"uri", kUri}}}}}},
      {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}},
      {{"jsonrpc", "2.0"}, {"method", "exit"}}};
  std::string input;
  for (const json &m : messages) input += framed(m.dump());
  const Answers a = run_server(input, rlim_t{64} << 20);
  EXPECT_EQ(a.status, 0);
  // The request's id comes before its parameters, as clients write it.
  const std::string told = "octets ignore: memoire insuffisante";
  std::vector<json> others;
  for (size_t at = 0, nl; (nl = a.unexpected.find('\n', at)) != std::string::npos; at = nl + 1)
    others.push_back(json::parse(a.unexpected.substr(at, nl - at)));
  ASSERT_EQ(others.size(), 3u) << a.unexpected;
  EXPECT_EQ(others[0]["id"], 7);
  EXPECT_EQ(others[0]["error"]["code"], -32803);
  EXPECT_NE(others[0]["error"]["message"].get<std::string>().find(told), std::string::npos);
  EXPECT_EQ(others[1]["method"], "window/showMessage");
  EXPECT_NE(others[1]["params"]["message"].get<std::string>().find(told), std::string::npos);
  // The document was never opened.
  EXPECT_EQ(others[2]["id"], 8);
  EXPECT_EQ(others[2]["error"]["code"], -32602);
  EXPECT_TRUE(a.results.count(2));
}

namespace {

// The messages of a session that opens `text` as the document `uri` of
// `language`, sends `requests` (each given its method and parameters, ids
// from 20 on), then ends.
std::string session_of(const std::string &uri, const std::string &language, const std::string &text,
                       const std::vector<std::pair<std::string, json>> &requests) {
  std::vector<json> messages = {
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}},
      {{"jsonrpc", "2.0"},
       {"method", "textDocument/didOpen"},
       {"params",
        {{"textDocument",
          {{"uri", uri}, {"languageId", language}, {"version", 1}, {"text", text}}}}}}};
  int id = 20;
  for (const auto &[method, params] : requests)
    messages.push_back({{"jsonrpc", "2.0"}, {"id", id++}, {"method", method}, {"params", params}});
  messages.push_back({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
  messages.push_back({{"jsonrpc", "2.0"}, {"method", "exit"}});
  std::string out;
  for (const json &m : messages) out += framed(m.dump());
  return out;
}

}  // namespace

// 240 kB of openers, each a level deeper, whose formatted text would take
// some 2.4 GB: each formatting request gets the error once the text reaches
// what the formatter builds, and the server goes on, within an
// address-space limit that building the whole text would pass.
TEST_F(KivLspHugeLine, AFormattedTextTooLargeToBuildIsAnError) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "if x then\n";
  const json doc = {{"uri", kUri}};
  const json range = {{"start", {{"line", 0}, {"character", 0}}},
                      {"end", {{"line", 2}, {"character", 0}}}};
  const Answers a = run_server(
      session_of(kUri, "kiv", text,
                 {{"textDocument/formatting", {{"textDocument", doc}}},
                  {"textDocument/rangeFormatting", {{"textDocument", doc}, {"range", range}}}}),
      rlim_t{4000000} << 10);
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(a.results.count(2));
  std::vector<int> refused;
  for (size_t at = 0, nl; (nl = a.unexpected.find('\n', at)) != std::string::npos; at = nl + 1) {
    const json m = json::parse(a.unexpected.substr(at, nl - at));
    EXPECT_EQ(m["error"]["message"], "taille de fichier au-dela de la limite") << m.dump();
    refused.push_back(m.value("id", 0));
  }
  EXPECT_EQ(refused, (std::vector<int>{20, 21}));
}

// A rule file of one 4 MB line of short tokens, whose lexing and parse
// would take some hundred times it: the line is refused as its error, in
// little more room than the message that opens it takes.
TEST_F(KivLspHugeLine, ARuleLineTooLongToParseIsItsError) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  const std::string uri = "file:///nonexistent/m.rules";
  const Answers a = run_server(session_of(uri, "kivrules", std::string(size_t{4} << 20, '('), {}),
                               rlim_t{160} << 20);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.unexpected, "");
  ASSERT_EQ(a.pushed.size(), 1u) << a.pushed.dump();
  EXPECT_EQ(a.pushed[0]["message"], "ligne trop longue (1048576 octets ou plus)");
  EXPECT_EQ(a.pushed[0]["range"]["start"], json({{"line", 0}, {"character", 0}}));
}
