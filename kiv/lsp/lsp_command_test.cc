#include "lsp/lsp_command.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv_test_support.h"
#include "lsp/framing.h"
#include "test_files.h"

namespace {

using json = nlohmann::json;
using kiv_test::run_kiv;

std::string message(const std::string &body) { return framed(body); }

// The program run as an editor runs it, on two pipes: what is written
// reaches it as it comes, and what it answers is read back with a bound on
// the wait, so that a server that stops answering fails the test instead
// of hanging it. Owns the process and both pipes.
class LiveServer {
 public:
  LiveServer() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      alarm(300);  // kept across exec: a server left behind does not outlive the test long
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(open("/dev/null", O_WRONLY), 2);
      std::vector<std::string> args{"kiv", "lsp"};
      kiv_test::detail::exec_program(KIV_PROGRAM, args);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~LiveServer() {
    close(to_);
    close(from_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LiveServer(const LiveServer &) = delete;
  LiveServer &operator=(const LiveServer &) = delete;

  pid_t pid() const { return pid_; }

  // Writes `bytes` whole, in one write where the pipe takes them.
  bool send(const std::string &bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(to_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  bool send(const json &m) { return send(message(m.dump())); }

  // The next message of the server; none when it sends nothing more within
  // `bound`, or its output ends.
  std::optional<json> next(std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    std::string body;
    for (;;) {
      const MessageReader::Event e = reader_.next(&body);
      if (e == MessageReader::Event::message) return json::parse(body);
      if (e != MessageReader::Event::none) return std::nullopt;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
        return std::nullopt;
      char block[1 << 16];
      const ssize_t n = read(from_, block, sizeof block);
      if (n <= 0) return std::nullopt;
      reader_.feed(std::string_view(block, static_cast<size_t>(n)));
    }
  }
  // The next message that answers a request or is `method`, skipping the
  // others; none as next().
  std::optional<json> next_of(const std::string &method, std::chrono::seconds bound) {
    for (;;) {
      std::optional<json> m = next(bound);
      if (!m || m->value("method", "") == method || (method.empty() && m->contains("id"))) return m;
    }
  }

  // A line of /proc/PID/status or /proc/PID/io ("VmHWM:", "rchar:"), as a
  // number.
  uint64_t proc_number(const char *file, const std::string &key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/" + file);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    ADD_FAILURE() << "no " << key << " in /proc/PID/" << file;
    return 0;
  }

 private:
  pid_t pid_;
  int to_, from_;
  MessageReader reader_;
};

json did_open(const std::string &uri, const std::string &text) {
  return {
      {"jsonrpc", "2.0"},
      {"method", "textDocument/didOpen"},
      {"params",
       {{"textDocument", {{"uri", uri}, {"languageId", "kiv"}, {"version", 1}, {"text", text}}}}}};
}

json request(int id, const std::string &method, const std::string &uri) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", method},
          {"params", {{"textDocument", {{"uri", uri}}}}}};
}

// How long a test waits for an answer that comes at once from a server
// that works: one that does not come is a server that hangs.
constexpr std::chrono::seconds kAnswerBound{30};

const std::string kInitialize =
    message(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
const std::string kShutdown = message(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})");
const std::string kExit = message(R"({"jsonrpc":"2.0","method":"exit"})");

TEST(LspCommand, StatusOfEachWayOut) {
  struct Case {
    const char *name;
    std::string input;
    int status;
    const char *error;  // in standard error
  } cases[] = {
      {"shutdown then exit", kInitialize + kShutdown + kExit, 0, ""},
      {"exit without shutdown", kInitialize + kExit, 1, ""},
      {"input ends between messages", kInitialize, 2, "sans exit"},
      {"a header without its body", kInitialize + "Content-Length: 10\r\n\r\n", 2, "au milieu"},
      {"input ends inside a header", kInitialize + "Content-Len", 2, "au milieu"},
      {"a terabyte body is skipped, not held",
       kInitialize + "Content-Length: 1099511627776\r\n\r\n{}", 2, "au milieu"},
      {"a length beyond any number", "Content-Length: 99999999999999999999999\r\n\r\n", 2,
       "au milieu"},
      {"a header without Content-Length", kInitialize + "Content-Type: x\r\n\r\n{}", 2,
       "sans Content-Length"},
      {"a length that is no number", "Content-Length: -5\r\n\r\n", 2, "invalide"},
      {"a header that never ends", std::string(10000, 'a'), 2, "trop long"},
      {"no input at all", "", 2, "sans exit"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const kiv_test::KivRun r = run_kiv({"lsp"}, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

TEST(LspCommand, AnswersAreFramedAndATooLargeMessageIsTold) {
  // The input stops right after a header that announces 2^40 bytes, so the refusal must come from
  // the header alone, without waiting for the body.
  const kiv_test::KivRun r =
      run_kiv({"lsp"}, kInitialize + "Content-Length: 1099511627776\r\n\r\n");
  MessageReader reader;
  reader.feed(r.out);
  std::string body;
  // The reply to initialize comes first: serve handles the messages already read before it refuses
  // the one after them.
  ASSERT_EQ(reader.next(&body), MessageReader::Event::message);
  EXPECT_NE(body.find("\"capabilities\""), std::string::npos);
  ASSERT_EQ(reader.next(&body), MessageReader::Event::message);
  // No byte of the refused body has arrived, hence no id to answer, and the refusal is shown as a
  // window message instead of an error reply.
  EXPECT_NE(body.find("window/showMessage"), std::string::npos) << body;
  EXPECT_NE(body.find("1099511627776"), std::string::npos) << body;
  EXPECT_EQ(reader.next(&body), MessageReader::Event::none);
}

TEST(LspCommand, OutputThatFailsIsAnError) {
  FILE *full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  char *err_bytes = nullptr;
  size_t err_size = 0;
  FILE *err = open_memstream(&err_bytes, &err_size);
  const int in = memfd_create("stdin", MFD_CLOEXEC);
  const std::string input = kInitialize + kShutdown + kExit;
  ASSERT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  lseek(in, 0, SEEK_SET);
  char lsp[] = "lsp";
  char *argv[] = {lsp, nullptr};
  EXPECT_EQ(run_lsp(1, argv, Streams{in, full, err}), 2);
  // The failure stays in the stream for the caller, which tells it once for
  // every command (kiv/standard_output_test.cc runs the whole program).
  EXPECT_TRUE(std::ferror(full));
  std::fclose(err);
  std::fclose(full);
  close(in);
  EXPECT_EQ(std::string(err_bytes, err_size), "");
  std::free(err_bytes);
}

// A FIFO left under the name of an open document (another user's, in a
// shared directory) is no file of the user's: the server goes on without
// waiting for a writer.
TEST(LspCommand, ADocumentNamedLikeAFifoIsNotWaitedOn) {
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
  char dir_template[] = "/tmp/kiv-lsp-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template, fifo = dir + "/a.kiv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string input =
      kInitialize +
      message(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
              R"({"uri":"file://)" +
              fifo + R"(","languageId":"kiv","version":1,"text":"sub s\nendsub\n"}}})") +
      kShutdown + kExit;
  const int in = memfd_create("stdin", MFD_CLOEXEC);
  ASSERT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  lseek(in, 0, SEEK_SET);
  const int out = memfd_create("stdout", MFD_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // kept across exec: a server that waits is killed, not waited on
    // The memory files close on exec, but the duplicates made by dup2 do not: descriptors 0 and 1
    // stay open in the server.
    dup2(in, 0);
    dup2(out, 1);
    std::vector<std::string> args{"kiv", "lsp"};
    kiv_test::detail::exec_program(KIV_PROGRAM, args);
  }
  EXPECT_EQ(kiv_test::detail::wait_status(pid), 0);
  // The end offset gives the size of what the server wrote, and pread then reads from 0 whatever
  // the offset shared with the child.
  std::string said(static_cast<size_t>(lseek(out, 0, SEEK_END)), '\0');
  ASSERT_EQ(pread(out, said.data(), said.size(), 0), static_cast<ssize_t>(said.size()));
  // Shows that the document was opened and analysed, not merely that the server came to its exit.
  EXPECT_NE(said.find("publishDiagnostics"), std::string::npos) << said;
  close(in);
  close(out);
  std::filesystem::remove_all(dir);
}

// The server looks for a torn rewrite's mark on a document's file, never
// at its bytes: a file of gigabytes, a FIFO or a device named like the
// document is never read, and the next request is answered.
TEST(LspCommand, ADocumentsFileIsNeverRead) {
  char dir_template[] = "/tmp/kiv-lsp-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  { std::ofstream(dir + "/big.kiv"); }
  std::filesystem::resize_file(dir + "/big.kiv", 3ull << 30);  // sparse: no disk taken
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0666), 0);
  std::filesystem::create_symlink(dir + "/fifo", dir + "/fifo.kiv");
  for (const std::string &path : {dir + "/big.kiv", dir + "/fifo.kiv", std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    LiveServer server;
    ASSERT_TRUE(server.send(kInitialize));
    ASSERT_TRUE(server.next_of("", kAnswerBound));
    const uint64_t read_before = server.proc_number("io", "rchar:");
    ASSERT_TRUE(server.send(did_open("file://" + path, "sub s\nx = 1\nendsub\n")));
    ASSERT_TRUE(server.send(request(2, "textDocument/documentSymbol", "file://" + path)));
    const std::optional<json> answer = server.next_of("", kAnswerBound);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ((*answer)["id"], 2);
    EXPECT_EQ((*answer)["result"].size(), 1u) << answer->dump();
    // What it read since: its own input, and the few files of settings.
    EXPECT_LT(server.proc_number("io", "rchar:") - read_before, 1u << 20);
  }
  std::filesystem::remove_all(dir);
}

// Requests read together are answered one by one, each reply written as
// soon as it is made: sixty semantic tokens requests on a document of 2 MB,
// each answered in some 7 MB, take a few replies' room, not sixty, and
// every reply comes, in order.
TEST(LspCommand, PipelinedRequestsAreAnsweredOneByOne) {
  std::string text;
  while (text.size() < (2u << 20)) text += "total = price * 12 + tax // a comment\n";
  const std::string uri = "file:///nowhere/big.kiv";
  LiveServer server;
  ASSERT_TRUE(server.send(kInitialize));
  ASSERT_TRUE(server.next_of("", kAnswerBound));
  ASSERT_TRUE(server.send(did_open(uri, text)));
  ASSERT_TRUE(server.next_of("textDocument/publishDiagnostics", kAnswerBound));
  // In one write, that the server reads at once.
  constexpr int kRequests = 60;
  std::string requests;
  for (int id = 10; id < 10 + kRequests; ++id)
    requests += message(request(id, "textDocument/semanticTokens/full", uri).dump());
  ASSERT_LT(requests.size(), kReadBlock);
  ASSERT_TRUE(server.send(requests));
  size_t reply_size = 0;
  for (int id = 10; id < 10 + kRequests; ++id) {
    const std::optional<json> answer = server.next_of("", kAnswerBound);
    ASSERT_TRUE(answer) << "no answer to " << id;
    ASSERT_EQ((*answer)["id"], id);
    ASSERT_TRUE((*answer)["result"].contains("data")) << answer->dump().substr(0, 200);
    reply_size = answer->dump().size();
  }
  // The old way held every reply of the read at once: sixty and more
  // replies' room. (The sanitizer keeps freed blocks for a while.)
  const uint64_t peak = server.proc_number("status", "VmHWM:") << 10;
  if (!kiv_test::kAddressSanitized) {
    EXPECT_LT(peak, kRequests / 3 * reply_size)
        << "peak " << (peak >> 20) << " MiB for replies of " << (reply_size >> 20) << " MiB";
  }
}

TEST(LspCommand, Usage) {
  const kiv_test::KivRun help = run_kiv({"lsp", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: kiv lsp"), std::string::npos);
  EXPECT_EQ(run_kiv({"lsp", "--port", "1"}).status, 2);
}

// The server's messages in the language of initialize's locale when the
// client sends one it speaks, else in the language of the process's locale;
// the protocol's own words (fields, codes) in every language.
class LspLanguage : public kiv_test::FilesTest {};

// The bodies of a framed stream, in order.
std::vector<json> bodies_of(std::string_view stream) {
  std::vector<json> bodies;
  MessageReader reader;
  reader.feed(stream);
  std::string body;
  while (reader.next(&body) == MessageReader::Event::message) bodies.push_back(json::parse(body));
  return bodies;
}

TEST_F(LspLanguage, DiagnosticsAndErrorsFollowTheClientsLocaleElseTheProcesss) {
  const struct {
    std::vector<std::string> environment;
    const char *locale;  // null: none sent
    bool english;
  } kCases[] = {
      {{"LANG=C.UTF-8"}, "en", true},
      {{"LC_ALL=C"}, "en-US", true},
      {{"LANG=C.UTF-8", "LANGUAGE=en"}, "fr", false},
      {{"LANG=C.UTF-8", "LANGUAGE=en"}, "fr-FR", false},
      {{"LANG=C.UTF-8", "LANGUAGE=en"}, nullptr, true},
      {{"LANG=C.UTF-8", "LANGUAGE=en"}, "de", true},  // none kiv speaks: the process's
      {{"LC_ALL=C", "LANGUAGE=en"}, "de-DE", false},
      {{}, nullptr, false},
  };
  const std::string source = "file://" + path("a.kiv"), rules = "file://" + path("a.rules");
  json rules_open = did_open(rules, "num\n");
  rules_open["params"]["textDocument"]["languageId"] = "kivrules";
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.locale != nullptr ? c.locale : "no locale") + ", " +
                 (c.environment.empty() ? "" : c.environment[0]));
    json initialize = {
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}};
    if (c.locale != nullptr) initialize["params"]["locale"] = c.locale;
    std::string session = message(initialize.dump());
    for (const json &m :
         {did_open(source, "if x\n"), request(12, "textDocument/diagnostic", source), rules_open,
          request(13, "textDocument/diagnostic", rules), request(14, "kiv/unknown", source)})
      session += message(m.dump());
    session += kShutdown + kExit;
    file("session", session);
    const kiv_test::KivRun r = kiv_test::run_in_environment(
        KIV_PROGRAM, {"lsp"}, c.environment, path("session"), path("out"), path("err"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<int, json> answers;
    for (const json &b : bodies_of(r.out))
      if (b.contains("id") && b["id"].is_number()) answers[b["id"].get<int>()] = b;
    ASSERT_EQ(answers.count(12) + answers.count(13) + answers.count(14), 3u) << r.out;
    const json &block = answers[12]["result"]["items"].at(0);
    EXPECT_EQ(block["message"], c.english ? "'if' block not closed" : "bloc 'if' non ferme");
    EXPECT_EQ(block["severity"], 2);
    EXPECT_EQ(
        answers[13]["result"]["items"].at(0)["message"],
        c.english ? "code expected after the class name" : "code attendu apres le nom de classe");
    EXPECT_EQ(answers[14]["error"]["code"], -32601);
    EXPECT_EQ(answers[14]["error"]["message"],
              c.english ? "unknown method: kiv/unknown" : "methode inconnue: kiv/unknown");
  }
}

TEST(Framing, BytesArrivingOneByOneGiveTheSameMessages) {
  // The second header is in lower case, with spaces around its number and another field after it;
  // all of this must be accepted.
  const std::string stream =
      message("{\"a\":1}") + "content-length:  2 \r\nX-Other: y\r\n\r\n[]" + message("");
  MessageReader reader;
  std::vector<std::string> bodies;
  std::string body;
  // Feeding single bytes puts a cut at each possible place, inside a header's name, its line ends
  // and the bodies.
  for (char c : stream) {
    reader.feed(std::string_view(&c, 1));
    while (reader.next(&body) == MessageReader::Event::message) bodies.push_back(body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"{\"a\":1}", "[]", ""}));
  EXPECT_FALSE(reader.mid_message());
}

// A large body is handed over in the reader's own room: the bytes that
// follow it in the same feed, or a block later, are the next messages.
TEST(Framing, ALargeBodyIsFollowedByTheNextMessages) {
  // Five bytes above the threshold, so that the body takes the path for large ones, while the
  // short message between tests the return to the ordinary path.
  const std::string large(kHandedOverBody + 5, 'x');
  const std::string stream = message(large) + message("[]") + message(large);
  // The whole stream at once, then blocks of 65,536 bytes, then a size that makes the cuts drift
  // across headers and bodies.
  for (size_t block : {stream.size(), size_t{1} << 16, size_t{1000003}}) {
    MessageReader reader;
    std::vector<std::string> bodies;
    std::string body;
    for (size_t at = 0; at < stream.size(); at += block) {
      reader.feed(std::string_view(stream).substr(at, block));
      while (reader.next(&body) == MessageReader::Event::message) bodies.push_back(body);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{large, "[]", large})) << block;
    EXPECT_FALSE(reader.mid_message()) << block;
  }
}

}  // namespace
