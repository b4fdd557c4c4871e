#include "lsp/line_levels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lsp/formatting.h"
#include "text/thread_environment.h"

namespace {

// The sources the edits start from: the examples, the formatter's fuzz
// corpus, and texts of a byte order mark, lone carriage returns, CR LF and
// LF at once, runs of comments after code and blank-only lines.
std::vector<std::string> sources() {
  std::vector<std::string> texts = {
      "\xEF\xBB\xBFsub f\r\n  if a then // c\r\n y\r\n endif\r\nendsub\r\n",
      "sub f\ry\r\nendsub\n   \n\t\n",
      "library l\nbegin\n  x = 1   // note\nexcept\n  else\n end\nendloop\nendloop\n",
      "if a // one\n  bb = 2 // two\n\tccc    // three\n  // alone\nd // four\nendif // five",
      "a // x\nb // y\nccccccccccccc // widest last", ""};
  for (const char *dir : {KIV_EXAMPLES_DIR, KIV_FORMAT_CORPUS_DIR})
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() &&
          (std::string(dir) == KIV_FORMAT_CORPUS_DIR || entry.path().extension() == ".kiv")) {
        std::ifstream in(entry.path(), std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
  return texts;
}

// What a user types or takes away, block keywords and line ends above all.
const char *const kPieces[] = {"\n",     "\r\n",         "\r",    " ",
                               "   ",    "\t",           "x",     "sub f",
                               "endsub", "if a then",    "endif", "else",
                               "elseif", "loop",         "end",   "begin",
                               "except", "// c",         "\"s",   "foreach i in l",
                               "endfor", "\xEF\xBB\xBF", ""};

void expect_same_edits(const std::vector<ByteEdit> &typed, const std::vector<ByteEdit> &whole) {
  ASSERT_EQ(typed.size(), whole.size());
  for (size_t i = 0; i < typed.size(); ++i) {
    EXPECT_EQ(typed[i].from, whole[i].from);
    EXPECT_EQ(typed[i].to, whole[i].to);
    EXPECT_EQ(typed[i].text, whole[i].text);
  }
}

// Random edits, each followed by a line end typed at every line: the edits
// found from the kept levels are those of the whole formatter's pass, the
// kept lines those made afresh from the text, and the blocks paired from
// their words those the block check finds in the text.
TEST(TypedLineEdits, AreThoseOfTheWholePassAfterEveryEdit) {
  SourceLexer lexer;
  ASSERT_TRUE(lexer.ok());
  std::mt19937 random(2027);
  PathSettings plain, newline_kept, aligned;
  newline_kept.format.final_newline = true;
  aligned.format.aligned = true;
  const PathSettings *const settings_of[] = {&plain, &newline_kept, &aligned};
  const std::vector<std::string> texts = sources();
  ASSERT_GE(texts.size(), 8u);
  size_t compared = 0;
  for (const std::string &source : texts) {
    Document doc(source);
    LineLevels levels(doc.text(), lexer);
    for (int edit = 0; edit < 120; ++edit) {
      const size_t size = doc.text().size();
      const size_t from = random() % (size + 1);
      const size_t to = std::min(size, from + random() % 4);
      const std::string with = kPieces[random() % std::size(kPieces)];
      doc.replace(from, to, with);
      levels.replaced(doc.text(), from, to, with.size(), lexer);
      const std::string text(doc.text());
      SCOPED_TRACE(text);
      ASSERT_EQ(doc.holds_crlf(), text.find("\r\n") != std::string::npos);
      LineLevels fresh(text, lexer);
      ASSERT_EQ(levels.count(), fresh.count());
      for (size_t line = 0; line < fresh.count(); ++line) {
        ASSERT_EQ(levels.start(line), fresh.start(line));
        for (bool crlf : {false, true}) {
          ASSERT_EQ(levels.kind(line, crlf), fresh.kind(line, crlf));
          ASSERT_EQ(levels.level_before(line, crlf), fresh.level_before(line, crlf));
        }
      }
      const BlockScan kept = levels.block_scan(lexer), scanned = scan_blocks(text, lexer);
      ASSERT_EQ(kept.blocks.size(), scanned.blocks.size());
      for (size_t b = 0; b < kept.blocks.size(); ++b) {
        EXPECT_EQ(kept.blocks[b].open_line, scanned.blocks[b].open_line);
        EXPECT_EQ(kept.blocks[b].open_column, scanned.blocks[b].open_column);
        EXPECT_EQ(kept.blocks[b].close_line, scanned.blocks[b].close_line);
        EXPECT_EQ(kept.blocks[b].opener, scanned.blocks[b].opener);
      }
      ASSERT_EQ(kept.warnings.size(), scanned.warnings.size());
      for (size_t w = 0; w < kept.warnings.size(); ++w) {
        EXPECT_EQ(kept.warnings[w].line, scanned.warnings[w].line);
        EXPECT_EQ(kept.warnings[w].column, scanned.warnings[w].column);
        EXPECT_EQ(kept.warnings[w].message, scanned.warnings[w].message);
      }
      for (size_t line = 1; line < doc.line_count(); ++line) {
        SCOPED_TRACE(line);
        const PathSettings &settings = *settings_of[(line + edit) % 3];
        Record typed_text(thread_environment()), whole_text(thread_environment());
        std::vector<ByteEdit> typed, whole;
        ASSERT_EQ(typed_line_edits(doc, levels, lexer, settings, line, &typed_text, &typed), 0);
        ASSERT_EQ(on_type_edits(doc, settings, line, &whole_text, &whole), 0);
        expect_same_edits(typed, whole);
        ++compared;
      }
    }
  }
  EXPECT_GE(compared, 10000u);
}

}  // namespace
