/*
 * Drives a Server through its JSON messages and checks the semantic tokens it sends as deltas. For
 * each source text and both position encodings, the same random changes go to the server and to a
 * local copy. At times the tokens are asked for whole, by range, and then as a delta; the array
 * the client holds, patched with the answer, must equal the whole. Each answer's result id is the
 * base of the next delta, so an error in one carries into those after it.
 */
#include "lsp/token_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lsp/server.h"

namespace {

using json = nlohmann::json;

const char kUri[] = "file:///tmp/kiv-delta-test/a.kiv";

// A client that takes the highlighting as edits, in `encoding`.
class Client {
 public:
  explicit Client(bool utf8) {
    json caps = {
        {"textDocument", {{"semanticTokens", {{"requests", {{"full", {{"delta", true}}}}}}}}}};
    // Without this the protocol's default, UTF-16, holds, and the test places its changes in that.
    if (utf8) caps["general"]["positionEncodings"] = {"utf-8"};
    call("initialize", {{"capabilities", caps}});
  }
  json call(const std::string &method, json params) {
    if (method != "initialize") params["textDocument"] = {{"uri", kUri}};
    // Cleared first, so that a request left unanswered returns null and not the answer before it.
    answer_ = json();
    server_.handle(
        {json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}).dump()});
    return answer_;
  }
  void notify(const std::string &method, const json &params) {
    server_.handle({json({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}).dump()});
  }

 private:
  // Declared before server_, whose callback writes to it: members are destroyed in reverse order,
  // so it outlives the server.
  json answer_;
  Server server_{[this](const std::string &body) {
    json m = json::parse(body);
    if (m.contains("id")) answer_ = std::move(m);
    return true;
  }};
};

std::vector<std::string> sources() {
  std::vector<std::string> texts = {
      "\xEF\xBB\xBFsub f\r\n  x = \"\xF0\x9F\x98\x80\" // c\r\nendsub", "if a\ry\r\n\r\nendif\n",
      ""};
  for (const char *dir : {KIV_EXAMPLES_DIR, KIV_FORMAT_CORPUS_DIR})
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() &&
          (std::string(dir) == KIV_FORMAT_CORPUS_DIR || entry.path().extension() == ".kiv")) {
        std::ifstream in(entry.path(), std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
  return texts;
}

const char *const kPieces[] = {"\n",     "\r\n", "\r",    "\n\n", " ", "x = 1",
                               "sub f",  "// c", "\"s\"", "12",   "é", "\xF0\x9F\x98\x80",
                               "endsub", ""};

// Random changes, the highlighting asked for as a delta after some of
// them: the tokens the client holds once it applies each answer are those
// the server gives for the whole document afresh; and a delta asked from
// tokens the server no longer holds is answered with all of them.
TEST(TokenDeltas, GiveTheWholeTokensOnceApplied) {
  // The seed is fixed and the draws are reduced with %, not through a distribution, whose results
  // the standard leaves to the library. The corpus files come in no set order, though, so which
  // text gets which changes may differ between machines.
  std::mt19937 random(46);
  size_t checked = 0;
  for (bool utf8 : {true, false}) {
    const Encoding encoding = utf8 ? Encoding::utf8 : Encoding::utf16;
    for (const std::string &source : sources()) {
      Client client(utf8);
      client.notify("textDocument/didOpen",
                    {{"textDocument",
                      {{"uri", kUri}, {"languageId", "kiv"}, {"version", 1}, {"text", source}}}});
      Document mirror(source);  // the client's text, to place its changes
      json first = client.call("textDocument/semanticTokens/full", json::object())["result"];
      std::vector<uint32_t> held = first["data"].get<std::vector<uint32_t>>();
      std::string result = first["resultId"].get<std::string>();
      for (int step = 0; step < 120; ++step) {
        json changes = json::array();
        for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
          const size_t size = mirror.text().size();
          // Replaces at most four bytes: in a text of 10, from 9 and a draw of 4 give `to` 10.
          // Equal ends make a plain insertion.
          const size_t from = random() % (size + 1), to = std::min(size, from + random() % 5);
          const Position start = mirror.position_of(from, encoding),
                         end = mirror.position_of(to, encoding);
          const std::string with = kPieces[random() % std::size(kPieces)];
          size_t a = 0, b = 0;
          // The random offsets may fall inside a character. The copy is changed at the offsets the
          // positions lead back to, since positions are all the server gets.
          ASSERT_TRUE(mirror.offset_of(start, encoding, &a) && mirror.offset_of(end, encoding, &b));
          // Done before the next change is drawn: the protocol counts each change's positions in
          // the text left by the one before.
          mirror.replace(a, b, with);
          changes.push_back({{"range",
                              {{"start", {{"line", start.line}, {"character", start.character}}},
                               {"end", {{"line", end.line}, {"character", end.character}}}}},
                             {"text", with}});
        }
        client.notify("textDocument/didChange",
                      {{"textDocument", {{"uri", kUri}, {"version", step + 2}}},
                       {"contentChanges", changes}});
        // Two times in three nothing is asked, so a delta often has to cover the changes of
        // several notifications.
        if (random() % 3 != 0) continue;
        const json range = {{"start", {{"line", 0}, {"character", 0}}},
                            {"end", {{"line", mirror.line_count()}, {"character", 0}}}};
        const json whole =
            client.call("textDocument/semanticTokens/range", {{"range", range}})["result"]["data"];
        const bool stale = random() % 10 == 0;
        const json answer = client.call("textDocument/semanticTokens/full/delta",
                                        {{"previousResultId", stale ? "0" : result}})["result"];
        SCOPED_TRACE(std::string(mirror.text()));
        ASSERT_TRUE(answer.is_object());
        if (stale) {
          ASSERT_TRUE(answer.contains("data"));
          held = answer["data"].get<std::vector<uint32_t>>();
        } else {
          ASSERT_TRUE(answer.contains("edits"));
          for (const json &e : answer["edits"]) {
            const auto at = held.begin() + e["start"].get<ptrdiff_t>();
            ASSERT_LE(e["start"].get<size_t>() + e["deleteCount"].get<size_t>(), held.size());
            held.erase(at, at + e["deleteCount"].get<ptrdiff_t>());
            const std::vector<uint32_t> data = e["data"].get<std::vector<uint32_t>>();
            // The erase made `at` invalid, so the place is worked out again.
            held.insert(held.begin() + e["start"].get<ptrdiff_t>(), data.begin(), data.end());
          }
        }
        result = answer["resultId"].get<std::string>();
        ASSERT_EQ(json(held), whole);
        ++checked;
      }
    }
  }
  // The three texts written out in sources() alone give 2 * 3 * 120 = 720 steps, of which about a
  // third, 240, get as far as the comparison.
  EXPECT_GE(checked, 200u);
}

// A client that does not take deltas gets the tokens without a result id,
// as before deltas were offered.
TEST(TokenDeltas, AreOnlyForClientsThatTakeThem) {
  std::vector<std::string> sent;
  Server server([&](const std::string &body) {
    sent.push_back(body);
    return true;
  });
  server.handle(
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})",
       R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///a.kiv","languageId":"kiv","text":"x = 1"}}})",
       R"({"jsonrpc":"2.0","id":2,"method":"textDocument/semanticTokens/full","params":{"textDocument":{"uri":"file:///a.kiv"}}})"});
  ASSERT_FALSE(sent.empty());
  // Five numbers a token: line and character relative to the token before, length, type and
  // modifiers. The starts 0, 2 and 4 become 0, 2 and 2. The whole result is compared, so a
  // resultId beside the data would fail.
  EXPECT_EQ(json::parse(sent.back())["result"],
            json::parse(R"({"data":[0,0,1,5,0,0,2,1,4,0,0,2,1,2,0]})"));
}

}  // namespace
