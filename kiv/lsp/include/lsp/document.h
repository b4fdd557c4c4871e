// An open document as the server holds it: its whole text, the start of
// each of its lines, and positions counted the way the client counts them.
#ifndef KIV_LSP_DOCUMENT_H
#define KIV_LSP_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.h"
#include "lsp/protocol.h"

// The text is held in a record of the thread's environment, so that the
// formatter's engine reads it where it is rather than from a copy.
class Document {
 public:
  // Throws std::bad_alloc when the text cannot be held.
  explicit Document(std::string_view text);

  std::string_view text() const { return text_->view(); }
  // The record that holds the text, for a reader that leaves it as it
  // found it; the line starts are not kept up to date through it.
  dyn *record() { return text_->get(); }
  // Lines end at "\n", "\r\n" or a lone "\r"; a text ending with one has an
  // empty last line. These are the lines the client's positions count, not
  // those of feed_lines (common/lines.h), which the formatter, the block
  // check and the rule parser number: a lone "\r" ends a line here only.
  // And their starts are kept across edits, only the replaced bytes being
  // scanned again, where a splitter would read the whole text each time.
  size_t line_count() const { return starts_.size(); }
  size_t line_start(size_t line) const { return starts_[line]; }
  // The line that holds byte `offset`; the last for the end of the text.
  size_t line_of(size_t offset) const;
  // The end of the line's text, before its line end.
  size_t line_end(size_t line) const;
  std::string_view line_text(size_t line) const;

  // The byte offset of `p`, a character past its line's end meaning that
  // end and one inside a character (in either encoding) its start; the
  // position just after the last line (line_count(), 0) is the end of the
  // text. False for a position outside the text.
  bool offset_of(Position p, Encoding e, size_t *offset) const;
  // The position of a byte offset; one inside a character or a "\r\n"
  // counts as the start of it.
  Position position_of(size_t offset, Encoding e) const;

  // Whether the text holds a CR LF pair, which has the engine drop every
  // carriage return before it reads the lines; kept across edits.
  bool holds_crlf() const { return crlf_pairs_ != 0; }

  // Replaces bytes [from, to) with `with`, keeping the line starts.
  // Throws std::bad_alloc, the text then as it was.
  void replace(size_t from, size_t to, std::string_view with);

 private:
  // Adds the line starts that fall in [from, to] to starts_, in order.
  void scan_starts(size_t from, size_t to, std::vector<size_t> *starts) const;
  std::unique_ptr<Record> text_;  // never null
  std::vector<size_t> starts_;
  size_t crlf_pairs_ = 0;
};

// The length of `text` in units of `e`.
int64_t units_of(std::string_view text, Encoding e);

#endif
