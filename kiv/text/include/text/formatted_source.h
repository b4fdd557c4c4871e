// The bytes `kiv fmt` makes of a Kiv source under a file's settings: the
// one road from a text to them, taken by kiv fmt for files and standard
// input alike and by the language server for whole documents, ranges and
// the line just typed. It reads no file: the settings come from the caller.
#ifndef KIV_TEXT_FORMATTED_SOURCE_H
#define KIV_TEXT_FORMATTED_SOURCE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv.h"

// Lines `first` to `last` of a text, counted from 1 at line feeds.
struct LineRange {
  size_t first, last;
};

struct FormatSettings {
  // insert_final_newline: true or false, or nothing when the key is
  // absent or `unset`, where the source's own choice is kept.
  std::optional<bool> final_newline;
  bool aligned = false;  // kiv_aligned_comments = true, or --aligned
  // kiv fmt --lines: the only lines that take their formatted form, each
  // keeping its line end, as the server's range formatting does; ranges
  // may overlap or pass the last line. Empty: every line.
  std::vector<LineRange> lines;
};

// kiv fmt's bytes for `source`, a record read whole, into `output`: the
// engine's text (trailing comments aligned when settings.aligned), then,
// when settings.final_newline is true, or unset and the source ends with a
// line end, one line end after the last line, CR LF when the source holds
// a CR LF pair and LF otherwise (an empty text stays empty, and a text
// without CR LF that ends in a carriage return gets no line feed after it:
// that would make a CR LF pair). Unset, a source that does not end with a
// line end gives a text without one; false gives the engine's text as is.
// A UTF-8 byte order mark in front of the source is kept in front of the
// text, and the engine formats what follows it, as a source without it.
// With settings.lines, those lines of that text in the source's others.
// The engine keeps the bytes it reads but for the carriage returns of CR
// LF line ends: *original is left viewing the bytes as read, in `source`
// (given back its carriage returns when it had none but before its line
// feeds) or, for a source with other carriage returns, in *crlf_copy, so
// that most sources are formatted and compared without a copy of them.
// Returns 0, EFBIG for a source longer than KIVFMT_MAX_SOURCE (untouched)
// or when the formatted text would pass KIVFMT_MAX_OUTPUT bytes, or
// ENOMEM when memory ran out.
int format_source(struct env *e, dyn *source, const FormatSettings &settings, dyn *output,
                  std::string *crlf_copy, std::string_view *original);

// The same bytes for a text held elsewhere, on the calling thread's
// environment, from a copy of it; `formatted` is left as it was on
// failure.
int format_source(std::string_view source, const FormatSettings &settings, std::string *formatted);

#endif
