#include "lsp/lsp_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv_test_support.h"
#include "lsp/framing.h"
#include "test_files.h"

namespace {

using kiv_test::run_kiv;

std::string message(const std::string &body) { return framed(body); }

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
      {"input ends between messages", kInitialize, 1, "sans exit"},
      {"a header without its body", kInitialize + "Content-Length: 10\r\n\r\n", 1, "au milieu"},
      {"input ends inside a header", kInitialize + "Content-Len", 1, "au milieu"},
      {"a terabyte body is skipped, not held",
       kInitialize + "Content-Length: 1099511627776\r\n\r\n{}", 1, "au milieu"},
      {"a length beyond any number", "Content-Length: 99999999999999999999999\r\n\r\n", 1,
       "au milieu"},
      {"a header without Content-Length", kInitialize + "Content-Type: x\r\n\r\n{}", 1,
       "sans Content-Length"},
      {"a length that is no number", "Content-Length: -5\r\n\r\n", 1, "invalide"},
      {"a header that never ends", std::string(10000, 'a'), 1, "trop long"},
      {"no input at all", "", 1, "sans exit"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const kiv_test::KivRun r = run_kiv({"lsp"}, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

TEST(LspCommand, AnswersAreFramedAndATooLargeMessageIsTold) {
  const kiv_test::KivRun r =
      run_kiv({"lsp"}, kInitialize + "Content-Length: 1099511627776\r\n\r\n");
  MessageReader reader;
  reader.feed(r.out);
  std::string body;
  ASSERT_EQ(reader.next(&body), MessageReader::Event::message);
  EXPECT_NE(body.find("\"capabilities\""), std::string::npos);
  ASSERT_EQ(reader.next(&body), MessageReader::Event::message);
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
  EXPECT_EQ(run_lsp(1, argv, Streams{in, full, err}), 1);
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
    dup2(in, 0);
    dup2(out, 1);
    std::vector<std::string> args{"kiv", "lsp"};
    kiv_test::detail::exec_program(KIV_PROGRAM, args);
  }
  EXPECT_EQ(kiv_test::detail::wait_status(pid), 0);
  std::string said(static_cast<size_t>(lseek(out, 0, SEEK_END)), '\0');
  ASSERT_EQ(pread(out, said.data(), said.size(), 0), static_cast<ssize_t>(said.size()));
  EXPECT_NE(said.find("publishDiagnostics"), std::string::npos) << said;
  close(in);
  close(out);
  std::filesystem::remove_all(dir);
}

TEST(LspCommand, Usage) {
  const kiv_test::KivRun help = run_kiv({"lsp", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: kiv lsp"), std::string::npos);
  EXPECT_EQ(run_kiv({"lsp", "--port", "1"}).status, 2);
}

TEST(Framing, BytesArrivingOneByOneGiveTheSameMessages) {
  const std::string stream =
      message("{\"a\":1}") + "content-length:  2 \r\nX-Other: y\r\n\r\n[]" + message("");
  MessageReader reader;
  std::vector<std::string> bodies;
  std::string body;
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
  const std::string large(kHandedOverBody + 5, 'x');
  const std::string stream = message(large) + message("[]") + message(large);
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
