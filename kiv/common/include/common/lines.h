// Texts cut into lines at line feeds: the line end of every text the tree
// reads or writes, sources, rule files, formatted and generated texts
// alike. A carriage return stays in its line, for the reader to keep or
// drop. (The language server's documents also end a line at a lone
// carriage return, as its clients count lines: lsp/document.h.)
#ifndef KIV_COMMON_LINES_H
#define KIV_COMMON_LINES_H

#include <string_view>
#include <vector>

// The lines of `text`, each with the line feed that ends it; the last one
// is what follows the last line feed, empty when `text` ends with one or
// is empty. So n line feeds make n + 1 lines: views into `text`, in order,
// that join back into it.
std::vector<std::string_view> feed_lines(std::string_view text);

// `line` without the line feed that ends it, if any.
std::string_view without_feed(std::string_view line);

// `line` without its line end: the line feed that ends it, if any, then a
// carriage return that ends what is left, if any.
std::string_view without_line_end(std::string_view line);

#endif
