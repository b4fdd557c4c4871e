// What the formatter's engine and the block check read of an open Kiv
// document, kept across edits: its lines split at line feeds, the kind of
// each (from its first token) and its first word, and the nesting level
// before each, so that the line just typed is indented from the nearest
// line whose level is known, and the blocks paired, without a pass that
// lexes the whole text.
#ifndef KIV_LSP_LINE_LEVELS_H
#define KIV_LSP_LINE_LEVELS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formatter/engine.h"
#include "text/block_check.h"
#include "text/source_lexer.h"

// The level a line of `kind` leaves after it, from `level` before it, as the
// engine counts: an opener adds one, a closer takes one off down to 0.
int32_t level_after(line_kind kind, int32_t level);

// `line` as the engine reads it: without the carriage returns that it drops
// from a text holding CR LF (`crlf`), and for the first line, without a byte
// order mark.
std::string engine_line(std::string_view line, bool first, bool crlf);

class LineLevels {
 public:
  // The lines of `text`, each lexed once. Throws std::bad_alloc.
  LineLevels(std::string_view text, SourceLexer &lexer);

  // After bytes [from, to) of the text were replaced with `size` bytes,
  // `text` being the text now: the lines the edit touched are lexed again,
  // the others only move. Throws std::bad_alloc, after which this is to be
  // made again from the text.
  void replaced(std::string_view text, size_t from, size_t to, size_t size, SourceLexer &lexer);

  size_t count() const { return starts_.size(); }
  size_t start(size_t line) const { return starts_[line]; }
  // The line that holds byte `offset`.
  size_t line_of(size_t offset) const;
  // The kind of `line` when the engine drops the text's carriage returns
  // (`crlf`) or keeps them.
  line_kind kind(size_t line, bool crlf) const {
    return static_cast<line_kind>(crlf ? kinds_[line].without_cr : kinds_[line].as_is);
  }
  // The level before `line`, from the last line before it whose level is
  // still known: those after an edit are found again only when asked for.
  int32_t level_before(size_t line, bool crlf);
  // The lines that open a block with or without carriage returns: no level
  // passes their number.
  size_t openers() const { return openers_; }
  // scan_blocks of the text, from the lines' first words.
  BlockScan block_scan(SourceLexer &lexer) const;

 private:
  // Eight bytes a line: a document holds as many lines as it likes.
  struct Kinds {
    int32_t word_start;  // of the first word the block check finds; -1 for none
    uint16_t word_code;
    unsigned char as_is, without_cr;
  };
  Kinds kinds_of(std::string_view text, size_t line, SourceLexer &lexer) const;
  bool opens(const Kinds &k) const { return k.as_is == LINE_OPENER || k.without_cr == LINE_OPENER; }

  std::vector<uint32_t> starts_;  // of each line; documents stay below 4 GiB
  std::vector<Kinds> kinds_;      // by line
  std::vector<int32_t> levels_;   // by line, the level before it; the first `known_` hold
  size_t known_ = 1;
  bool levels_crlf_ = false;  // whether levels_ counts without carriage returns
  size_t openers_ = 0;
};

#endif
