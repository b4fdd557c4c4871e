#include "lsp/formatting.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv_test_support.h"
#include "lsp/server.h"
#include "text/thread_environment.h"

namespace {

using json = nlohmann::json;

// The client's side, written apart from the server's: the text as UTF-16
// units, edits applied from the last to the first.
std::u16string to_utf16(const std::string &s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (c >= 0x10000)
      out += {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
              static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    else
      out += static_cast<char16_t>(c);
    i += n;
  }
  return out;
}

std::string to_utf8(const std::u16string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
              static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

size_t unit_offset(const std::u16string &t, const json &p) {
  size_t line = p["line"], at = 0;
  for (; line > 0 && at < t.size(); ++at)
    if (t[at] == u'\n' || (t[at] == u'\r' && (at + 1 == t.size() || t[at + 1] != u'\n'))) --line;
  return at + p["character"].get<size_t>();
}

std::string apply_edits(const std::string &text, json edits) {
  std::u16string t = to_utf16(text);
  std::sort(edits.begin(), edits.end(), [&](const json &a, const json &b) {
    return unit_offset(t, a["range"]["start"]) > unit_offset(t, b["range"]["start"]);
  });
  for (const json &e : edits) {
    const size_t from = unit_offset(t, e["range"]["start"]), to = unit_offset(t, e["range"]["end"]);
    t.replace(from, to - from, to_utf16(e["newText"].get<std::string>()));
  }
  return to_utf8(t);
}

// The answer to a formatting request for `text` opened at `uri`. The
// engine reads the document where the server holds it: a second request
// must get the same answer.
json formatting_answer(const std::string &text, const std::string &uri = "file:///d.kiv") {
  std::vector<std::string> sent;
  Server server([&sent](const std::string &body) {
    sent.push_back(body);
    return true;
  });
  const json formatting = {{"jsonrpc", "2.0"},
                           {"id", 2},
                           {"method", "textDocument/formatting"},
                           {"params", {{"textDocument", {{"uri", uri}}}}}};
  server.handle(
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
       json({{"jsonrpc", "2.0"},
             {"method", "textDocument/didOpen"},
             {"params", {{"textDocument", {{"uri", uri}, {"languageId", "kiv"}, {"text", text}}}}}})
           .dump(),
       formatting.dump(), formatting.dump()});
  EXPECT_EQ(sent[sent.size() - 2], sent.back()) << "the document changed as it was formatted";
  return json::parse(sent.back());
}

json formatting_edits(const std::string &text) { return formatting_answer(text)["result"]; }

bool valid_utf8(const std::string &s) {
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::type_error &) {
    return false;
  }
}

TEST(FormattingEdits, GiveTheBytesOfKivFmtOnEveryExample) {
  std::vector<std::filesystem::path> files;
  for (const char *dir : {KIV_EXAMPLES_DIR, KIV_FORMAT_CORPUS_DIR})
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() &&
          (std::string(dir) == KIV_FORMAT_CORPUS_DIR || entry.path().extension() == ".kiv"))
        files.push_back(entry.path());
  // Cases of their own: astral characters before a moved comment, a lone
  // CR, trailing empty lines, a text CR LF and LF at once.
  const std::vector<std::string> extra = {
      "if x\n  a = \"\xF0\x9F\x98\x80\xC3\xA9\" // c\n   endif\n\n\n",
      "sub f\ry\r\nendsub\n",
      "if a\r\nb\nendif\r\n",
      "",
      "\n\n",
      "  // only\n"};
  size_t checked = 0;
  auto check = [&](const std::string &text, const std::string &name) {
    if (!valid_utf8(text)) return;  // a protocol text is UTF-8
    SCOPED_TRACE(name);
    const kiv_test::KivRun fmt = kiv_test::run_kiv({"fmt", "-"}, text);
    ASSERT_EQ(fmt.status, 0);
    const json edits = formatting_edits(text);
    EXPECT_EQ(apply_edits(text, edits), fmt.out);
    if (fmt.out == text) {
      EXPECT_TRUE(edits.empty());
    }
    ++checked;
  };
  for (const auto &f : files) {
    std::ifstream in(f, std::ios::binary);
    check(std::string(std::istreambuf_iterator<char>(in), {}), f.string());
  }
  for (const std::string &text : extra) check(text, text);
  EXPECT_GE(checked, files.size() - 2);
}

TEST(FormattingEdits, TakeTheSettingsOfTheDocumentsPath) {
  char dir[] = "/tmp/lsp_settings_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  std::ofstream(root + "/.editorconfig")
      << "root = true\n[*.kiv]\ninsert_final_newline = true\nkiv_aligned_comments = true\n"
         "[skip.kiv]\nignore = true\n";
  const std::string text = "if x\ny = 1 // a\nlonger = 2 // b\nendif";
  // A space in a directory name reaches the server percent-encoded.
  std::filesystem::create_directory(root + "/a b");
  for (const std::string name : {"a.kiv", "skip.kiv", "a b/c.kiv"}) {
    SCOPED_TRACE(name);
    const std::string path = root + "/" + name;
    std::string uri = "file://" + path;
    if (const size_t space = uri.find(' '); space != std::string::npos)
      uri.replace(space, 1, "%20");
    const kiv_test::KivRun fmt = kiv_test::run_kiv({"fmt", "--stdin-filename", path, "-"}, text);
    ASSERT_EQ(fmt.status, 0) << fmt.err;
    EXPECT_EQ(apply_edits(text, formatting_answer(text, uri)["result"]), fmt.out);
    EXPECT_EQ(fmt.out.back() == '\n', name != "skip.kiv");
  }
  std::filesystem::remove_all(root);
  // Settings that cannot be read: no edit, an error, as kiv fmt refuses.
  // (Alone in its tree: libeditorconfig 0.12 leaks what it read when a
  // nearer file fails to parse below a good one.)
  char bad_dir[] = "/tmp/lsp_bad_settings_XXXXXX";
  ASSERT_NE(mkdtemp(bad_dir), nullptr);
  const std::string bad = std::string(bad_dir) + "/x.kiv";
  std::ofstream(std::string(bad_dir) + "/.editorconfig") << "[*.kiv\nindent_size = 3\n";
  const json answer = formatting_answer(text, "file://" + bad);
  EXPECT_EQ(answer["error"]["code"], -32803) << answer.dump();
  EXPECT_NE(kiv_test::run_kiv({"fmt", "--stdin-filename", bad, "-"}, text).status, 0);
  std::filesystem::remove_all(bad_dir);
}

// Every form of URI that names a file of this machine takes that file's
// settings: not those of a folder of the working directory named like the
// host, nor of a name that holds the query.
TEST(FormattingEdits, EveryFormOfAFileUriTakesTheFilesSettings) {
  char dir[] = "/tmp/lsp_uri_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/a.kiv";
  std::ofstream(std::string(dir) + "/.editorconfig")
      << "root = true\n[*.kiv]\ninsert_final_newline = true\nkiv_aligned_comments = true\n";
  const std::string text = "if x\ny = 1 // a\nlonger = 2 // b\nendif";
  const kiv_test::KivRun fmt = kiv_test::run_kiv({"fmt", "--stdin-filename", path, "-"}, text);
  ASSERT_EQ(fmt.status, 0) << fmt.err;
  ASSERT_NE(fmt.out, kiv_test::run_kiv({"fmt", "-"}, text).out) << "settings that change nothing";
  for (const std::string &uri : {"file://localhost" + path, "file://LOCALHOST" + path,
                                 "file:" + path, "file://" + path + "?x=1#y"})
    EXPECT_EQ(apply_edits(text, formatting_answer(text, uri)["result"]), fmt.out) << uri;
  std::filesystem::remove_all(dir);
}

// A document in another user's repository is refused, as kiv fmt refuses
// it, before anything in the repository is read: its config includes a
// FIFO, which would stop the server for good.
TEST(FormattingEdits, AnotherUsersRepositoryIsRefusedNotWaitedOn) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  char dir[] = "/tmp/lsp_shared_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  git_libgit2_init();
  git_repository *repo = nullptr;
  ASSERT_EQ(git_repository_init(&repo, (root + "/shared").c_str(), 0), 0);
  git_repository_free(repo);
  git_libgit2_shutdown();
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0666), 0);
  std::ofstream(root + "/shared/.git/config", std::ios::app)
      << "[include]\n\tpath = " << root << "/fifo\n";
  // The machine's own git configuration, which might trust every
  // repository, is kept out.
  std::vector<std::pair<const char *, std::optional<std::string>>> saved;
  for (const char *name : {"HOME", "XDG_CONFIG_HOME"}) {
    const char *value = getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    setenv(name, (root + "/home").c_str(), 1);
  }
  const bool given = kiv_test::give_to_another_user(root + "/shared");
  EXPECT_TRUE(given) << "no user nobody";
  if (given) {
    alarm(30);  // a server that waits on the FIFO fails here, not at the CI timeout
    const json answer = formatting_answer("if x\ny = 1\nendif", "file://" + root + "/shared/a.kiv");
    alarm(0);
    EXPECT_EQ(answer["error"]["code"], -32803) << answer.dump();
    EXPECT_EQ(answer["error"]["message"],
              root + "/shared: depot git d'un autre utilisateur (safe.directory)");
  }
  for (const auto &[name, value] : saved) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  std::filesystem::remove_all(root);
}

// Settings too large to be any project's are refused before they are
// read (some seconds a GiB, on every request), as kiv fmt refuses them.
TEST(FormattingEdits, HugeSettingsAreRefused) {
  char dir[] = "/tmp/lsp_huge_settings_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string config = std::string(dir) + "/.editorconfig";
  std::ofstream(config) << "[*.kiv]\ninsert_final_newline = true\n";
  ASSERT_EQ(truncate(config.c_str(), off_t(3) << 30), 0);
  const json answer =
      formatting_answer("if x\ny = 1\nendif", "file://" + std::string(dir) + "/x.kiv");
  EXPECT_EQ(answer["error"]["code"], -32803) << answer.dump();
  EXPECT_NE(answer["error"]["message"].get<std::string>().find(
                config + ": taille de fichier au-dela de la limite"),
            std::string::npos)
      << answer.dump();
  std::filesystem::remove_all(dir);
}

// The final line end of a whole document follows insert_final_newline as
// kiv fmt's does, the source's own without the key, and a second request
// on the result gives no edit.
TEST(FormattingEdits, TheFinalLineEndFollowsTheKeyOrElseTheSource) {
  char dir[] = "/tmp/lsp_final_line_end_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/a.kiv";
  const std::string lf = "if x\n   y = 1\nendif", crlf = "if x\r\n   y = 1\r\nendif";
  const std::string cr = "if x\ry = 1\rendif\r";
  const struct {
    const char *section;
    std::string source, want;
  } cases[] = {
      {"", "if x\ny = 1\nendif\n", lf + "\n"},
      {"", "if x\r\ny = 1\r\nendif\r\n", crlf + "\r\n"},
      {"", cr, cr},
      {"", "if x\ny = 1\nendif", lf},
      {"", "if x\ny = 1\nendif\n  ", lf},
      {"insert_final_newline = unset\n", "if x\ny = 1\nendif\n", lf + "\n"},
      {"insert_final_newline = true\n", "if x\ny = 1\nendif", lf + "\n"},
      {"insert_final_newline = true\n", "if x\r\ny = 1\r\nendif", crlf + "\r\n"},
      {"insert_final_newline = true\n", cr, cr},
      {"insert_final_newline = false\n", "if x\ny = 1\nendif\n", lf},
      {"insert_final_newline = false\n", "if x\r\ny = 1\r\nendif\r\n", crlf},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.section + c.source));
    std::ofstream(std::string(dir) + "/.editorconfig") << "root = true\n[*.kiv]\n" << c.section;
    const json edits = formatting_answer(c.source, "file://" + path)["result"];
    EXPECT_EQ(apply_edits(c.source, edits), c.want);
    EXPECT_EQ(kiv_test::run_kiv({"fmt", "--stdin-filename", path, "-"}, c.source).out, c.want);
    EXPECT_TRUE(formatting_answer(c.want, "file://" + path)["result"].empty());
  }
  std::filesystem::remove_all(dir);
}

// The text that `edits`, byte edits of `text`, make of it.
std::string edited(std::string text, std::vector<ByteEdit> edits) {
  std::sort(edits.begin(), edits.end(),
            [](const ByteEdit &a, const ByteEdit &b) { return a.from > b.from; });
  for (const ByteEdit &e : edits) text.replace(e.from, e.to - e.from, e.text);
  return text;
}

TEST(FormattingEdits, ALineEndTypedFormatsTheLineItEndsAndIndentsABlankNewOne) {
  const struct {
    const char *name, *text;
    size_t line;  // the new line
    const char *typed;
  } cases[] = {
      {"a blank last line", "if x\ny\n", 2, "if x\n   y\n   "},
      {"a blank line before others", "if x\ny\n\nendif", 2, "if x\n   y\n   \nendif"},
      {"CR LF line ends", "if x\r\ny\r\n", 2, "if x\r\n   y\r\n   "},
      {"a closer ended goes to its place", "if x\n   y\n   endif\n", 3, "if x\n   y\nendif\n"},
      {"a line cut in two", "if x\ny = 1", 1, "if x\n   y = 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Document doc(c.text);
    Record formatted(thread_environment());
    std::vector<ByteEdit> edits;
    ASSERT_EQ(on_type_edits(doc, PathSettings(), c.line, &formatted, &edits), 0);
    EXPECT_EQ(edited(c.text, edits), c.typed);
  }
}

}  // namespace
