/*
 * Drives the language server in memory and compares the JSON it sends with the JSON an editor is
 * due. A Session performs the initialize handshake, then hands batches of message bodies to
 * Server::handle; the server's output callback gathers the replies in `sent`, and they are parsed
 * into `received`, which each new batch replaces. The kExchanges table holds conversations about
 * one document, each run on a new Session. The separate tests below it cover what needs a longer
 * sequence, a bare Server, another URI or a real file on disk. No transport or timer is involved,
 * so held-back diagnostics come out when a test asks for them.
 */
#include "lsp/server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// The folder name holds an encoded space. The server must hand the URI back just as the client
// wrote it, %20 included, because a client matches diagnostics to its documents by that string.
const char kUri[] = "file:///tmp/t%20dir/a.kiv";

// A server driven as a client drives it: a request gets its answer back,
// notifications are collected.
class Session {
 public:
  // Runs the whole handshake, so a test starts with a server that takes requests. Without utf8 the
  // capabilities stay an empty object, and the server has to fall back to UTF-16; with it, both
  // encodings are offered, UTF-8 first.
  explicit Session(bool utf8 = false, bool aligned = false) {
    json caps = json::object();
    if (utf8) caps["general"]["positionEncodings"] = {"utf-8", "utf-16"};
    initialize_result = call(
        "initialize", {{"capabilities", caps}, {"initializationOptions", {{"aligned", aligned}}}});
    notify("initialized", json::object());
  }
  // Returns the whole answer, so the caller picks "result" or "error" from it. The server must
  // answer within the same handle() call: nothing here waits or asks again. With no answer the
  // test is marked failed and a null value comes back.
  json call(const std::string &method, const json &params) {
    const int id = ++last_id_;
    send_all({{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}});
    // The batch may also have brought notifications. They carry no id, so value() yields null for
    // them, which equals no request number.
    for (const json &m : received)
      if (m.value("id", json()) == id) return m;
    ADD_FAILURE() << "no answer to " << method;
    return {};
  }
  void notify(const std::string &method, const json &params) {
    send_all({{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}});
  }
  // All the messages reach the server in a single handle() call. That matters where one message
  // acts on another still waiting, as a cancellation does; two separate calls would let the first
  // be answered before the second is seen.
  void send_all(const std::vector<json> &messages) {
    std::vector<std::string> bodies;
    for (const json &m : messages) bodies.push_back(m.dump());
    send_raw(bodies);
  }
  // Takes bodies as plain text so that a test can send what dump() could not produce, such as cut
  // JSON or invalid UTF-8. `sent` is emptied before the call to drop leftovers, and again after
  // it, so that whatever the server sends outside a batch is found there alone.
  void send_raw(const std::vector<std::string> &bodies) {
    sent.clear();
    server.handle(bodies);
    received.clear();
    for (const std::string &body : sent) received.push_back(json::parse(body));
    sent.clear();
  }
  void open(const std::string &text, const std::string &uri = kUri,
            const std::string &language = "kiv") {
    notify("textDocument/didOpen",
           {{"textDocument",
             {{"uri", uri}, {"languageId", language}, {"version", 1}, {"text", text}}}});
  }
  // Acts on kUri with version 2 whatever came before. `changes` is the full contentChanges array;
  // its entries apply in order, each to the text the previous one left.
  void change(const json &changes) {
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", kUri}, {"version", 2}}}, {"contentChanges", changes}});
  }

  std::vector<std::string> sent;  // the bodies the server sent since the last messages
  // Declared after `sent`, which its callback fills, so the vector is built first and destroyed
  // last. The callback holds `this`, so a Session has to stay at the address where it was built.
  Server server{[this](const std::string &body) {
    sent.push_back(body);
    return true;
  }};
  // The full answer to initialize, not just its result, so capabilities are read under ["result"].
  json initialize_result;
  std::vector<json> received;

 private:
  // Incremented before use: initialize takes 1 and the first call of a test takes 2. Tests that
  // write their own ids send them through send_all or send_raw, which leave this counter alone.
  int last_id_ = 0;
};

json doc() { return {{"uri", kUri}}; }

struct Exchange {
  const char *name;
  const char *text;     // the document opened first
  // Decides what a column counts. The literal "\xF0\x9F\x98\x80" with its two quotes is 4 UTF-16
  // units long but 6 UTF-8 bytes, so after `x = ` the `+` stands at column 9 in the first case and
  // at column 11 in the second.
  bool utf8;            // the client offers UTF-8 positions
  const char *changes;  // contentChanges of a didChange, or ""
  const char *method;
  const char *params;    // textDocument is added
  // JSON text in both cases: a bare number is taken as an error code, anything else as the result.
  // The codes are those of JSON-RPC and LSP: -32601 for an unknown method, -32602 for invalid
  // parameters, -32803 for a valid request that failed.
  const char *expected;  // the result, or the error code
};

// Results are compared as whole JSON values, so the order of edits, folds and symbols counts.
// Edits must be minimal: a line with 9 spaces where 3 are due expects columns 3 to 9 deleted, not
// the line replaced. Tokens come in fives: lines down from the previous token, columns from it
// (from the line start on a new line), length, type, modifiers. For `if x\ry // c`, `1,0,1,5,0` is
// `y`, one line down at column 0, and `0,2,4,0,0` is the comment, two columns further and four
// long.
const Exchange kExchanges[] = {
    {"formatted text gives no edit", "if x\n   y = 1\nendif", false, "", "textDocument/formatting",
     "{}", "[]"},
    {"one wrong line gets one edit on it", "if x\ny = 1\n   z = 2\nendif", false, "",
     "textDocument/formatting", "{}",
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"   "}])"},
    {"a line too deep loses only its surplus", "if x\n         y\nendif", false, "",
     "textDocument/formatting", "{}",
     R"([{"range":{"start":{"line":1,"character":3},"end":{"line":1,"character":9}},"newText":""}])"},
    {"CR LF lines keep their ends", "if x\r\ny = 1\r\nendif", false, "", "textDocument/formatting",
     "{}",
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"   "}])"},
    {"trailing empty lines go in one edit", "x\n\n\n", false, "", "textDocument/formatting", "{}",
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":3,"character":0}},"newText":""}])"},
    {"UTF-16 columns count an astral character twice", "x = \"\xF0\x9F\x98\x80\" + y", false, "",
     "textDocument/semanticTokens/full", "{}",
     R"({"data":[0,0,1,5,0, 0,2,1,4,0, 0,2,4,1,0, 0,5,1,4,0, 0,2,1,5,0]})"},
    {"UTF-8 columns count bytes", "x = \"\xF0\x9F\x98\x80\" + y", true, "",
     "textDocument/semanticTokens/full", "{}",
     R"({"data":[0,0,1,5,0, 0,2,1,4,0, 0,2,6,1,0, 0,7,1,4,0, 0,2,1,5,0]})"},
    {"a lone CR ends a line for positions", "if x\ry // c", false, "",
     "textDocument/semanticTokens/full", "{}",
     R"({"data":[0,0,2,3,0, 0,3,1,5,0, 1,0,1,5,0, 0,2,4,0,0]})"},
    {"semantic tokens of a range", "sub f\nlet a = 12\nendsub", false, "",
     "textDocument/semanticTokens/range",
     R"({"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":3}}})",
     R"({"data":[1,0,3,3,0, 0,4,1,5,0, 0,2,1,4,0, 0,2,2,2,0]})"},
    {"incremental edits after an astral character", "x = \"\xF0\x9F\x98\x80\"\ny", false,
     R"([{"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":8}},"text":"1"},
                {"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"text":"if x\n"}])",
     "textDocument/semanticTokens/full", "{}",
     R"({"data":[0,0,1,5,0, 0,2,1,4,0, 0,2,1,2,0, 1,0,2,3,0, 0,3,1,5,0, 1,0,1,5,0]})"},
    {"an edit joins a CR and a LF into one line end", "if x\ry", false,
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"text":"\n"}])",
     "textDocument/semanticTokens/full", "{}", R"({"data":[0,0,2,3,0, 0,3,1,5,0, 1,0,1,5,0]})"},
    {"range formatting changes only the lines it touches", "if x\ny\nz\nendif", false, "",
     "textDocument/rangeFormatting",
     R"({"range":{"start":{"line":2,"character":0},"end":{"line":3,"character":0}},"options":{}})",
     R"([{"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":0}},"newText":"   "}])"},
    {"ranges formatting takes each range", "if x\ny\nz\nw\nendif", false, "",
     "textDocument/rangesFormatting",
     R"({"ranges":[{"start":{"line":1,"character":0},"end":{"line":1,"character":1}},
                   {"start":{"line":3,"character":0},"end":{"line":3,"character":1}}],"options":{}})",
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"   "},
         {"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":0}},"newText":"   "}])"},
    {"Enter after endif puts it in its place", "if x\n   y\n   endif\n", false, "",
     "textDocument/onTypeFormatting",
     R"({"position":{"line":3,"character":0},"ch":"\n","options":{}})",
     R"([{"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":3}},"newText":""}])"},
    {"Enter indents the new line as a plain line", "if x\ny\n", false, "",
     "textDocument/onTypeFormatting",
     R"({"position":{"line":2,"character":0},"ch":"\n","options":{}})",
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"   "},
         {"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":0}},"newText":"   "}])"},
    {"pulled diagnostics of the issue's example", "sub f\nif x\nendif\nendif\nendsub\nloop", false,
     "", "textDocument/diagnostic", "{}",
     R"({"kind":"full","items":[
        {"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":5}},"severity":2,
         "source":"kiv","message":"'endif' ne ferme aucun bloc ouvert"},
        {"range":{"start":{"line":5,"character":0},"end":{"line":5,"character":4}},"severity":2,
         "source":"kiv","message":"bloc 'loop' non ferme"}]})"},
    {"a balanced document has no diagnostic", "sub f\n  if x\n  else\n  endif\nendsub", false, "",
     "textDocument/diagnostic", "{}", R"({"kind":"full","items":[]})"},
    {"folds for blocks and comment runs", "// a\n// b\nsub f\nx\nendsub", false, "",
     "textDocument/foldingRange", "{}",
     R"([{"startLine":2,"endLine":3},{"startLine":0,"endLine":1,"kind":"comment"}])"},
    {"symbols nest as blocks", "library lib\nsub f\nendsub\nend\nclass c", false, "",
     "textDocument/documentSymbol", "{}",
     R"([{"name":"lib","kind":2,"range":{"start":{"line":0,"character":0},"end":{"line":3,"character":3}},
          "selectionRange":{"start":{"line":0,"character":8},"end":{"line":0,"character":11}},
          "children":[{"name":"f","kind":12,
            "range":{"start":{"line":1,"character":0},"end":{"line":2,"character":6}},
            "selectionRange":{"start":{"line":1,"character":4},"end":{"line":1,"character":5}},
            "children":[]}]},
         {"name":"c","kind":5,"range":{"start":{"line":4,"character":0},"end":{"line":4,"character":7}},
          "selectionRange":{"start":{"line":4,"character":6},"end":{"line":4,"character":7}},
          "children":[]}])"},
    {"a change outside the document leaves it unanswered", "x", false,
     R"([{"range":{"start":{"line":5,"character":0},"end":{"line":5,"character":0}},"text":"y"}])",
     "textDocument/formatting", "{}", "-32803"},
    {"a whole text after a lost change brings it back", "x", false,
     R"([{"range":{"start":{"line":5,"character":0},"end":{"line":5,"character":0}},"text":"y"},
         {"text":"if x\ny"}])",
     "textDocument/formatting", "{}",
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"   "}])"},
    // A byte order mark is one character of line 0 for the client: one
    // UTF-16 unit, three UTF-8 bytes. It stays, and the rest is formatted
    // as without it.
    {"a byte order mark stays, and the rest is formatted", "\xEF\xBB\xBFif x\ny = 1\nendif", false,
     "", "textDocument/formatting", "{}",
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"   "}])"},
    {"a byte order mark before a line too deep", "\xEF\xBB\xBF   x", false, "",
     "textDocument/formatting", "{}",
     R"([{"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":4}},"newText":""}])"},
    {"range formatting after a byte order mark", "\xEF\xBB\xBFif x\ny\nz\nendif", false, "",
     "textDocument/rangeFormatting",
     R"({"range":{"start":{"line":2,"character":0},"end":{"line":3,"character":0}},"options":{}})",
     R"([{"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":0}},"newText":"   "}])"},
    {"Enter after a byte order mark and an opener", "\xEF\xBB\xBFif x\n", false, "",
     "textDocument/onTypeFormatting",
     R"({"position":{"line":1,"character":0},"ch":"\n","options":{}})",
     R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"   "}])"},
    {"a diagnostic after a byte order mark, in UTF-16", "\xEF\xBB\xBF  endif\nx", false, "",
     "textDocument/diagnostic", "{}",
     R"({"kind":"full","items":[
        {"range":{"start":{"line":0,"character":3},"end":{"line":0,"character":8}},"severity":2,
         "source":"kiv","message":"'endif' ne ferme aucun bloc ouvert"}]})"},
    {"a diagnostic after a byte order mark, in UTF-8", "\xEF\xBB\xBF  endif\nx", true, "",
     "textDocument/diagnostic", "{}",
     R"({"kind":"full","items":[
        {"range":{"start":{"line":0,"character":5},"end":{"line":0,"character":10}},"severity":2,
         "source":"kiv","message":"'endif' ne ferme aucun bloc ouvert"}]})"},
    {"tokens after a byte order mark, in UTF-16", "\xEF\xBB\xBFsub f\nx = 1", false, "",
     "textDocument/semanticTokens/full", "{}",
     R"({"data":[0,1,3,3,0, 0,4,1,5,0, 1,0,1,5,0, 0,2,1,4,0, 0,2,1,2,0]})"},
    {"tokens after a byte order mark, in UTF-8", "\xEF\xBB\xBFsub f\nx = 1", true, "",
     "textDocument/semanticTokens/full", "{}",
     R"({"data":[0,3,3,3,0, 0,4,1,5,0, 1,0,1,5,0, 0,2,1,4,0, 0,2,1,2,0]})"},
    {"symbols after a byte order mark", "\xEF\xBB\xBFsub f\nendsub", false, "",
     "textDocument/documentSymbol", "{}",
     R"([{"name":"f","kind":12,"range":{"start":{"line":0,"character":1},"end":{"line":1,"character":6}},
          "selectionRange":{"start":{"line":0,"character":5},"end":{"line":0,"character":6}},
          "children":[]}])"},
    {"an unknown method", "x", false, "", "textDocument/hover", "{}", "-32601"},
    {"a position of the wrong type", "x", false, "", "textDocument/onTypeFormatting",
     R"({"position":{"line":"1","character":0},"ch":"\n"})", "-32602"},
    {"a position with a fraction", "if x\ny\nendif", false, "", "textDocument/rangeFormatting",
     R"({"range":{"start":{"line":1.5,"character":0},"end":{"line":1.5,"character":1}}})",
     "-32602"},
    {"a position beyond any line", "if x\ny\nendif", false, "", "textDocument/onTypeFormatting",
     R"({"position":{"line":1e300,"character":0},"ch":"\n"})", "-32602"},
    {"a range out of the document", "x", false, "", "textDocument/rangeFormatting",
     R"({"range":{"start":{"line":4,"character":0},"end":{"line":4,"character":1}}})", "-32602"},
};

// Each row gets its own Session, so neither a document nor a lost change carries over to the next.
// The trace puts the row's name in any failure message, which would otherwise point at the same
// line for all rows.
TEST(ServerExchanges, Table) {
  for (const Exchange &x : kExchanges) {
    SCOPED_TRACE(x.name);
    Session s(x.utf8);
    s.open(x.text);
    // An empty string means that no didChange is sent at all, which differs from sending an empty
    // list of changes.
    if (*x.changes) s.change(json::parse(x.changes));
    json params = json::parse(x.params);
    params["textDocument"] = doc();
    const json answer = s.call(x.method, params);
    const json expected = json::parse(x.expected);
    // The kind of the expected value picks the member to check, so a new row that expects an error
    // needs no flag, just the code.
    if (expected.is_number())
      EXPECT_EQ(answer["error"]["code"], expected) << answer.dump();
    else
      EXPECT_EQ(answer["result"], expected) << answer.dump();
  }
}

// UTF-16 is the encoding LSP falls back to when the client offers nothing. UTF-8 has to be
// offered, and is then chosen although UTF-16 is offered beside it.
TEST(ServerLifecycle, EncodingIsNegotiated) {
  EXPECT_EQ(Session(false).initialize_result["result"]["capabilities"]["positionEncoding"],
            "utf-16");
  EXPECT_EQ(Session(true).initialize_result["result"]["capabilities"]["positionEncoding"], "utf-8");
}

// A server whose messages go to *sent.
Server::Output collected(std::vector<std::string> *sent) {
  // Keeps the bare pointer, so the vector must outlive the server. The tests declare it before the
  // server for that reason.
  return [sent](const std::string &body) {
    sent->push_back(body);
    return true;
  };
}

// Walks a server through its states. The first part uses a bare Server, because a Session has
// already sent initialize by the time its constructor returns.
TEST(ServerLifecycle, RequestsBeforeInitializeAndAfterShutdown) {
  std::vector<std::string> sent;
  Server server(collected(&sent));
  // Two bodies go in and one comes out: the request is refused with -32002, while the notification
  // is dropped in silence, as a message without an id may not be answered.
  server.handle({R"({"jsonrpc":"2.0","id":1,"method":"textDocument/formatting","params":{}})",
                 R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{}})"});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0])["error"]["code"], -32002);
  Session s;
  // The Session has initialized the server once, so a second initialize is an invalid request
  // rather than a fresh start.
  EXPECT_EQ(s.call("initialize", json::object())["error"]["code"], -32600);
  EXPECT_TRUE(s.call("shutdown", nullptr)["result"].is_null());
  EXPECT_EQ(s.call("textDocument/formatting", {{"textDocument", doc()}})["error"]["code"], -32600);
  // Shutdown stops the server from serving requests, but it has not exited until the exit
  // notification comes. The status then tells whether the two came in order: 0 after a shutdown, 1
  // without one.
  EXPECT_FALSE(s.server.exited());
  s.notify("exit", nullptr);
  EXPECT_TRUE(s.server.exited());
  EXPECT_EQ(s.server.exit_status(), 0);
  Session no_shutdown;
  no_shutdown.notify("exit", nullptr);
  EXPECT_EQ(no_shutdown.server.exit_status(), 1);
}

// A name no request has, or a notification's, is refused only once the
// checks every request gets pass, and a notification of a name no
// notification has is dropped as a known one would be at that point.
TEST(ServerLifecycle, UnknownMethodsGetTheChecksOfKnownOnes) {
  // The rows follow the order of the checks: not initialized, shut down, parameters that are no
  // object, unknown name. The third row shows why order matters: its method is unknown too, yet
  // the answer must be -32602 and not -32601.
  const struct {
    const char *name, *method;
    bool initialize, shut_down;
    json params;
    int code;  // of the error
    const char *message;
  } cases[] = {
      {"before initialize", "textDocument/hover", false, false, json::object(), -32002,
       "serveur non initialise"},
      {"after shutdown", "textDocument/hover", true, true, json::object(), -32600,
       "serveur arrete"},
      {"parameters that are no object", "textDocument/hover", true, false, json::array(), -32602,
       "parametres invalides"},
      {"unknown", "textDocument/hover", true, false, json::object(), -32601,
       "methode inconnue: textDocument/hover"},
      {"a notification's name",
       "textDocument/didClose",
       true,
       false,
       {{"textDocument", {{"uri", kUri}}}},
       -32601,
       "methode inconnue: textDocument/didClose"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    Server server(collected(&sent));
    // An initialize without params is enough to count as initialized; otherwise the later rows
    // would get -32002 too. The initialized notification is not sent here and is not needed.
    if (c.initialize) server.handle({R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"});
    if (c.shut_down) server.handle({R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})"});
    // Drops the answers to initialize and shutdown, so that the size check below counts the reply
    // to the tested request alone.
    sent.clear();
    server.handle(
        {json({{"jsonrpc", "2.0"}, {"id", 3}, {"method", c.method}, {"params", c.params}}).dump()});
    ASSERT_EQ(sent.size(), 1u);
    const json answer = json::parse(sent[0]);
    EXPECT_EQ(answer["id"], 3);
    // Compares the whole error object, so the message text is part of the contract and an extra
    // member would fail the test.
    EXPECT_EQ(answer["error"], json({{"code", c.code}, {"message", c.message}}));
  }
  Session s;
  // A request's name sent as a notification, and a notification no one
  // knows, are dropped; one whose parameters are no object is told.
  s.send_all({{{"jsonrpc", "2.0"}, {"method", "shutdown"}},
              {{"jsonrpc", "2.0"}, {"method", "$/unknown"}, {"params", json::object()}},
              {{"jsonrpc", "2.0"}, {"method", "$/unknown"}, {"params", json::array()}}});
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_EQ(s.received[0]["params"]["message"], "kiv lsp: $/unknown: parametres invalides");
  EXPECT_TRUE(s.call("shutdown", nullptr)["result"].is_null());
}

TEST(ServerLifecycle, MalformedMessages) {
  Session s;
  // One batch of seven bodies, in order: cut JSON, an array, an object with no method, a didOpen
  // of the wrong shape, an unknown notification, and two bodies with broken text. A bad body must
  // not keep those after it from being handled.
  s.send_raw({"{\"jsonrpc\":\"2.0\",\"id\":1,", "[1,2]", "{\"jsonrpc\":\"2.0\",\"id\":2}",
              R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":"x"}})",
              R"({"jsonrpc":"2.0","method":"$/unknownNotification","params":{}})",
              R"({"jsonrpc":"2.0","id":3,"method":"x","params":"\ud800"})",
              "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"x\",\"params\":\"\xff\"}"});
  // Six replies for seven bodies, because the unknown notification gets none. The indexes below
  // therefore skip it: received[3] belongs to the fourth body, but received[4] to the sixth.
  ASSERT_EQ(s.received.size(), 6u);
  EXPECT_EQ(s.received[0]["error"]["code"], -32700);
  EXPECT_EQ(s.received[1]["error"]["code"], -32600);
  EXPECT_EQ(s.received[2]["error"]["code"], -32600);
  EXPECT_EQ(s.received[2]["id"], 2);
  // A notification that cannot be applied is told, never answered; an
  // unknown one is ignored.
  EXPECT_EQ(s.received[3]["method"], "window/showMessage");
  // A lone surrogate and invalid UTF-8 are not JSON.
  EXPECT_EQ(s.received[4]["error"]["code"], -32700);
  EXPECT_EQ(s.received[5]["error"]["code"], -32700);
}

TEST(ServerLifecycle, CancelledRequestIsAnsweredSo) {
  Session s;
  s.open("x");
  // Request and cancellation must share one batch. The formatting request still gets an answer,
  // with the code for a cancelled request, -32800, and the cancellation gets none, hence the
  // single message.
  s.send_all({{{"jsonrpc", "2.0"},
               {"id", 7},
               {"method", "textDocument/formatting"},
               {"params", {{"textDocument", doc()}}}},
              {{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", 7}}}}});
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_EQ(s.received[0]["error"]["code"], -32800);
  // An id no request can have cancels nothing, however deep it nests.
  const size_t depth = 1000000;
  // The id is an array nested a million levels deep, so code that recursed once per level, to
  // compare or copy it, could exhaust the stack. The shutdown behind it checks that the rest of
  // the batch is still handled.
  s.send_raw({R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":)" +
                  std::string(depth, '[') + std::string(depth, ']') + "}}",
              R"({"jsonrpc":"2.0","id":8,"method":"shutdown"})"});
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_TRUE(s.received[0]["result"].is_null()) << s.received[0].dump();
}

TEST(ServerDiagnostics, PushedOnOpenAndAfterChangesWhenDue) {
  Session s;
  // The unclosed `if` gives one diagnostic, published at once on opening, without waiting as after
  // a change.
  s.open("if x");
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_EQ(s.received[0]["params"]["diagnostics"].size(), 1u);
  // Inserts the missing line at the end of `if x`, giving `if x\nendif`. The document is now
  // balanced, so the next publication has to be an empty list.
  s.change(json::parse(
      R"([{"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":4}},"text":"\nendif"}])"));
  EXPECT_TRUE(s.received.empty());  // held back while the user types
  ASSERT_TRUE(s.server.diagnostics_due());
  // Called directly and not through a batch, so what it publishes lands in `sent` and not in
  // `received`.
  s.server.publish_due_diagnostics();
  const json sent = json::parse(s.sent.at(0));
  EXPECT_EQ(sent["params"]["uri"], kUri);
  EXPECT_TRUE(sent["params"]["diagnostics"].empty());
  s.sent.clear();
  // Closing publishes an empty list, since a client keeps showing the last diagnostics it was
  // given until they are replaced. After that the server no longer has the document, and a request
  // on it fails with -32602.
  s.notify("textDocument/didClose", {{"textDocument", doc()}});
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_TRUE(s.received[0]["params"]["diagnostics"].empty());
  EXPECT_EQ(s.call("textDocument/formatting", {{"textDocument", doc()}})["error"]["code"], -32602);
}

TEST(ServerDiagnostics, RuleFileErrorOnItsLineAndColumn) {
  Session s;
  const std::string uri = "file:///r/calc.rules";
  // The byte order mark is a literal of its own because a hex escape takes as many hex digits as
  // follow: `\xBFa` would read the `a` of the rule as part of the number.
  s.open(
      "\xEF\xBB\xBF"
      "a 1 \"a\"\r\nfoo 2 [a-\n",
      uri, "kivrules");
  ASSERT_EQ(s.received.size(), 1u);
  const json items = s.received[0]["params"]["diagnostics"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["range"]["start"], json({{"line", 1}, {"character", 6}}));
  EXPECT_EQ(items[0]["severity"], 1);
  EXPECT_EQ(items[0]["message"], "ensemble non termine");
  // A rule file is not formatted as Kiv.
  EXPECT_EQ(s.call("textDocument/formatting", {{"textDocument", {{"uri", uri}}}})["result"],
            json::array());
}

// A rule file is highlighted by the rule parser's lexer, not as Kiv: a
// class named `sub` is a name, a literal, a set and the marks of a pattern
// have their own types, and a quote that opens no literal matches no class.
TEST(ServerTokens, RuleFileByTheRuleLexer) {
  Session s;
  const std::string uri = "file:///r/calc.rules";
  s.open("sub 1 i\"if\" (\"a\"|[b-c])+ . ? # c\nx 2 \"ab", uri, "kivrules");
  // Some entries traced: `i"if"` is one token of length 5 at column 6, its prefix included, and
  // `[b-c]` is one of length 5 with the same type as a literal. On the second line `2` is at
  // column 2 and the next token is 3 further, at column 5: the lone quote at column 4 yields none,
  // and `ab` is read as a name.
  const json full = s.call("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}});
  EXPECT_EQ(full["result"], json::parse(R"({"data":[0,0,3,5,0, 0,4,1,2,0, 0,2,5,1,0, 0,6,1,4,0,
      0,1,3,1,0, 0,3,1,4,0, 0,1,5,1,0, 0,5,1,4,0, 0,1,1,4,0, 0,2,1,4,0, 0,2,1,4,0, 0,2,3,0,0,
      1,0,1,5,0, 0,2,1,2,0, 0,3,2,5,0]})"))
      << full.dump();
  const json range = s.call(
      "textDocument/semanticTokens/range",
      {{"textDocument", {{"uri", uri}}},
       {"range",
        {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 1}}}}}});
  EXPECT_EQ(range["result"], json::parse(R"({"data":[1,0,1,5,0, 0,2,1,2,0, 0,3,2,5,0]})"))
      << range.dump();
}

// A file that a cut rewrite in place may have left torn carries a mark: the
// document the editor loaded from it is underlined as such, naming the
// backup, and is never formatted as if it were whole.
TEST(ServerDiagnostics, ATornFileIsShownAndNotFormatted) {
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X's in place
  // with the name it chose.
  char dir_template[] = "/tmp/kiv-lsp-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template, file = dir + "/torn.kiv", backup = dir + "/old";
  // Both streams are temporaries, so each file is flushed and closed by the end of its statement
  // and exists before the attribute is set.
  std::ofstream(file) << "sub s\nx = 1\nendsub\n";
  std::ofstream(backup) << "sub s\n";
  // The value of the attribute is the path of the backup, stored without a terminating zero. Some
  // file systems refuse user attributes; the folder is then removed first, because GTEST_SKIP
  // returns from the test.
  if (setxattr(file.c_str(), "user.kiv.rewrite", backup.data(), backup.size(), 0) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "this file system takes no user extended attributes";
  }
  Session s;
  const std::string uri = "file://" + file;
  // The text is the same as on disk and its blocks are balanced, so the one diagnostic expected
  // can come from nothing but the mark on the file.
  s.open("sub s\nx = 1\nendsub\n", uri);
  ASSERT_EQ(s.received.size(), 1u);
  const json items = s.received[0]["params"]["diagnostics"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["severity"], 1);
  EXPECT_NE(items[0]["message"].get<std::string>().find(backup), std::string::npos) << items.dump();
  const json answer = s.call("textDocument/formatting", {{"textDocument", {{"uri", uri}}}});
  // An error and not an empty list of edits, which the client would take to mean that the document
  // is already well formatted.
  EXPECT_EQ(answer["error"]["code"], -32803) << answer.dump();
  // Without the mark, the same document is formatted.
  ASSERT_EQ(removexattr(file.c_str(), "user.kiv.rewrite"), 0);
  // A new session, so that nothing the first one learned about the file can affect the result once
  // the mark is gone.
  Session fresh;
  fresh.open("sub s\nx = 1\nendsub\n", uri);
  EXPECT_TRUE(fresh.received[0]["params"]["diagnostics"].empty());
  // The one edit indents `x = 1` inside its block.
  EXPECT_EQ(
      fresh.call("textDocument/formatting", {{"textDocument", {{"uri", uri}}}})["result"].size(),
      1u);
  std::filesystem::remove_all(dir);
}

// A file of another machine is refused: the client is told once, as it
// opens, and each request on it gets an error that names the host; it is
// never taken for a folder of the working directory named like the host.
TEST(ServerDocuments, AFileOfAnotherMachineIsRefused) {
  Session s;
  const std::string uri = "file://other/a.kiv";
  const std::string refused =
      "file://other/a.kiv: hote 'other' : seuls les fichiers de cette machine sont lus";
  // Opening brings the refusal and nothing else; no diagnostics are published beside it.
  s.open("if x\ny = 1\nendif", uri);
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_EQ(s.received[0]["method"], "window/showMessage");
  EXPECT_EQ(s.received[0]["params"]["message"], "kiv lsp: textDocument/didOpen: " + refused);
  // The change is dropped without a second message, so that typing does not raise one at each
  // keystroke, and no diagnostics are left owing.
  s.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                      {"contentChanges", json::array({{{"text", "x"}}})}});
  EXPECT_TRUE(s.received.empty());
  EXPECT_FALSE(s.server.diagnostics_due());
  for (const char *method :
       {"textDocument/formatting", "textDocument/semanticTokens/full", "textDocument/diagnostic",
        "textDocument/foldingRange", "textDocument/documentSymbol"}) {
    // The refused document is remembered while it is open: requests on it get -32803 with the
    // reason, and not the -32602 of a document the server does not have, which is what they get
    // once it is closed.
    EXPECT_EQ(s.call(method, {{"textDocument", {{"uri", uri}}}})["error"],
              json({{"code", -32803}, {"message", refused}}))
        << method;
  }
  // Closed, it is gone as any other.
  s.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
  EXPECT_EQ(s.call("textDocument/formatting", {{"textDocument", {{"uri", uri}}}})["error"]["code"],
            -32602);
}

TEST(ServerFormatting, AlignedOptionAlignsComments) {
  const std::string text = "x = 1 // a\nlonger = 2 // b";
  // The option is read from initializationOptions, so each value needs a Session of its own.
  for (bool aligned : {false, true}) {
    Session s(false, aligned);
    s.open(text);
    const json edits = s.call("textDocument/formatting", {{"textDocument", doc()}})["result"];
    // Aligned, both comments go to the stop of the longer line.
    EXPECT_EQ(edits.size(), 2u);
    // The first edit belongs to `x = 1`, which is five characters shorter than `longer = 2`.
    // Unaligned, its comment gets the same small gap whatever the next line holds; aligned, the
    // gap must also make up for the longer line.
    EXPECT_EQ(edits[0]["newText"], aligned ? "          " : "  ") << edits.dump();
  }
}

}  // namespace
