// Formatting a document through the same bytes `kiv fmt` prints, handed
// back as the smallest edits of the lines that change.
#ifndef KIV_LSP_FORMATTING_H
#define KIV_LSP_FORMATTING_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.h"
#include "lsp/document.h"
#include "lsp/line_levels.h"
#include "project/settings.h"
#include "text/line_edits.h"
#include "text/source_lexer.h"

// The bytes that `kiv fmt --stdin-filename PATH -` prints for the text of
// `doc` when PATH has `settings` (path_settings): the text itself when
// PATH is ignored. Into *out (empty on entry). A text without CR LF line
// ends is formatted where the document holds it, which the engine then
// leaves as it was; any other from a copy. Returns 0, or the errno of the
// failure (EFBIG, ENOMEM).
int formatted_document(Document &doc, const PathSettings &settings, Record *out);

// The line (split at line feeds) that holds byte `offset` of `text`.
size_t feed_line_of(std::string_view text, size_t offset);

// The edits that the line end just typed calls for, the one that starts
// line `line` of `doc` (by the document's line ends, 1 <= line <
// line_count()), from the formatter's text under `settings`: the line it
// ends takes its formatted form, and so does the new line when it holds
// more than blanks or when no line feed parts the two (a lone CR typed).
// A blank new line takes the indentation that the formatter gives a plain
// line there, a word standing alone. Into *edits; their texts are parts of
// *formatted (empty on entry), which must outlive them. Returns 0, or the
// errno of the failure (EFBIG, ENOMEM).
int on_type_edits(Document &doc, const PathSettings &settings, size_t line, Record *formatted,
                  std::vector<ByteEdit> *edits);

// The same edits, for every text and settings, from the two lines the line
// end parts and the levels before them in `levels` (kept for `doc`) rather
// than from the formatter's whole text: the engine rebuilds a line from its
// level and its tokens alone (and, aligning comments, from those of the
// run of commented lines around it). Settings that choose lines, an
// ignored path, and a text whose formatted form could pass the engine's
// room take on_type_edits' whole pass.
int typed_line_edits(Document &doc, LineLevels &levels, SourceLexer &lexer,
                     const PathSettings &settings, size_t line, Record *formatted,
                     std::vector<ByteEdit> *edits);

#endif
