// The blocks of a Kiv source and the closers, middles and openers that do
// not pair up: what `kiv fmt` warns about and what the language server
// underlines. Lines are classified as the engine classifies them.
#ifndef KIV_TEXT_BLOCK_CHECK_H
#define KIV_TEXT_BLOCK_CHECK_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/source_lexer.h"

// Lines are those of the text split at line feeds, a carriage return before
// the line feed left out; lines and columns count from 0, columns in bytes,
// on the first line from after a byte order mark (editors show none, and
// kiv lex counts its columns so).
struct Block {
  int32_t open_line, open_column;  // the opener's first token
  int32_t close_line;              // -1 while nothing closes it
  uint16_t opener;                 // class code of the opener
};

struct BlockWarning {
  int32_t line, column;  // the token warned about
  std::string message;
};

struct BlockScan {
  std::vector<Block> blocks;           // in the order of their openers
  std::vector<BlockWarning> warnings;  // in the order of their lines
};

// Pairs each closer with the innermost open block it can close (endif an
// if, endsub a sub, endloop a loop, endfor a foreach, end a begin, library
// or background), and each middle with the block it continues (else and
// elseif an if, except a begin). A closer with no such block is a warning
// and closes nothing; blocks left inside the one a closer closes, and blocks
// still open at the end, are warnings on their opener. Throws
// std::bad_alloc when memory runs out.
BlockScan scan_blocks(std::string_view text, SourceLexer &lexer);

// The pairing of scan_blocks, fed the first word of each line in order,
// for a caller that keeps the lines' words across edits rather than lex
// every line again. Uses `lexer` (which must be ok()) while it lives.
class BlockPairing {
 public:
  explicit BlockPairing(SourceLexer &lexer);
  ~BlockPairing();
  // The first word of line `line`, as first_word_of gives it of the line
  // read as scan_blocks reads it; a line without one is not fed.
  void word(int32_t line, const LineWord &word);
  // The scan, once the last line was fed.
  BlockScan finish();

 private:
  void unclosed(const Block &b);
  SourceLexer &lexer_;
  std::unique_ptr<const class Partners> partners_;
  std::vector<size_t> open_;  // indexes into scan_.blocks
  BlockScan scan_;
};

// The warnings of `text`, what kiv fmt tells of it; none when memory runs
// out: the warnings are advice, the formatting goes on.
std::vector<BlockWarning> block_warnings(std::string_view text);

// The words the warnings are told in, as the language and catalog in use
// give them: warnings kept from a run that had other words are not this
// run's to tell.
std::string block_warning_words();

#endif
