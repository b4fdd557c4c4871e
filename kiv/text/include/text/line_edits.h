// A text and its formatted text as edits of the lines that change: the
// smallest edits of a whole document for the language server, and those of
// chosen lines only, for its range formatting and kiv fmt --lines alike.
#ifndef KIV_TEXT_LINE_EDITS_H
#define KIV_TEXT_LINE_EDITS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Replaces bytes [from, to) of a text with `text`, a part of the formatted
// text it was found in: that text outlives the edit, so that a huge line's
// new text is not held twice.
struct ByteEdit {
  size_t from, to;
  std::string_view text;
};

// The edits that turn `before` into `after`, the formatter's text of it:
// lines are paired by position, as the formatter neither moves nor inserts
// a line, and each changed line gets one edit of only the bytes that
// differ, cut at character boundaries. Empty when the texts are equal.
std::vector<ByteEdit> minimal_edits(std::string_view before, std::string_view after);

// The edits that make each line of `before` that `lines` selects what it is
// in `after`, its formatted text; every other line, and every line end,
// stays. `lines` holds, by line of `before` split at line feeds, whether it
// is selected.
std::vector<ByteEdit> line_edits(std::string_view before, std::string_view after,
                                 const std::vector<bool> &lines);

// `text` with `edits` made, edits in order of their place that do not
// overlap, as both functions above give them.
std::string edited_text(std::string_view text, const std::vector<ByteEdit> &edits);

#endif
