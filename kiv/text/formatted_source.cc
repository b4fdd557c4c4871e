#include "text/formatted_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "common/lines.h"
#include "common/record.h"
#include "formatter/engine.h"
#include "text/line_edits.h"
#include "text/source_lexer.h"
#include "text/thread_environment.h"

namespace {

// Whether every line of `text` ends with CR LF and it holds no other
// carriage return: its bytes are then those without carriage returns with
// one put back before each line feed.
bool only_crlf_line_ends(std::string_view text) {
  size_t line_feeds = 0, pairs = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    ++line_feeds;
    pairs += at > 0 && text[at - 1] == '\r';
  }
  return pairs == line_feeds &&
         static_cast<size_t>(std::count(text.begin(), text.end(), '\r')) == pairs;
}

// Whether `text` ends with a line end: a line feed or, in a text without
// CR LF, a carriage return.
bool ends_with_line_end(std::string_view text, bool crlf) {
  return !text.empty() && (text.back() == '\n' || (!crlf && text.back() == '\r'));
}

// The line end put after `formatted`, the engine's text of `source`: ""
// when the settings, or with the key unset the source, want none, or the
// text is empty or already ends with one.
std::string_view final_line_end(std::string_view source, std::string_view formatted,
                                const FormatSettings &settings) {
  const bool crlf = source.find("\r\n") != std::string_view::npos;
  // A text without CR LF that ends in a carriage return (a file of old-Mac
  // line ends, or a stray one) already ends with a line end of its own: a
  // line feed after it would make the CR LF pair that turns the next run
  // to CR LF mode, where every lone carriage return is erased and the
  // lines it ended are joined.
  if (!settings.final_newline.value_or(ends_with_line_end(source, crlf)) || formatted.empty() ||
      ends_with_line_end(formatted, crlf))
    return {};
  return crlf ? "\r\n" : "\n";
}

// The bytes taken from the end of `formatted`, the engine's text of
// `source`: with the key unset, the line end that the engine leaves after
// a last line of blanks of a source that ends without one, so that the
// text ends as its source does.
size_t line_end_taken(std::string_view source, std::string_view formatted,
                      const FormatSettings &settings) {
  const bool crlf = source.find("\r\n") != std::string_view::npos;
  if (settings.final_newline.has_value() || ends_with_line_end(source, crlf) || formatted.empty() ||
      formatted.back() != '\n')
    return 0;
  return formatted.size() > 1 && formatted[formatted.size() - 2] == '\r' ? 2 : 1;
}

// Makes *output, the formatted text of `original`, that text with only the
// lines `ranges` chose formatted. 0 or ENOMEM.
int keep_chosen_lines(struct env *e, std::string_view original,
                      const std::vector<LineRange> &ranges, dyn *output) {
  try {
    std::vector<bool> chosen(feed_lines(original).size());
    for (const LineRange &r : ranges)
      for (size_t line = r.first; line <= r.last && line <= chosen.size(); ++line)
        chosen[line - 1] = true;
    const std::string_view formatted(output->data, static_cast<size_t>(output->len));
    const std::string text = edited_text(original, line_edits(original, formatted, chosen));
    return dynLet(e, output, text.data(), static_cast<int32_t>(text.size())) == 0 ? 0 : ENOMEM;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
}

// format_source for a source without a byte order mark.
int format_unmarked(struct env *e, dyn *source, const FormatSettings &settings, dyn *output,
                    std::string *crlf_copy, std::string_view *original) {
  const std::string_view read(source->data, static_cast<size_t>(source->len));
  const bool crlf = read.find("\r\n") != std::string_view::npos;
  // A source whose only carriage returns end its lines gets them back in
  // its own room once formatted; any other CR LF source is kept as read.
  const bool restorable = crlf && only_crlf_line_ends(read);
  crlf_copy->clear();
  if (crlf && !restorable) crlf_copy->assign(read);
  const int mode = settings.aligned ? 2 : 1;
  if (const int error = formater_source_checked(source, output, mode); error != 0) return error;
  if (restorable && dynChange(e, source, "\n", "\r\n", 0) < 0) return ENOMEM;
  *original = crlf_copy->empty() ? std::string_view(source->data, static_cast<size_t>(source->len))
                                 : std::string_view(*crlf_copy);
  const std::string_view engine_text(output->data, static_cast<size_t>(output->len));
  const std::string_view line_end = final_line_end(*original, engine_text, settings);
  if (!line_end.empty() &&
      dynConcatSz(e, output, line_end.data(), static_cast<int32_t>(line_end.size())) != 0)
    return ENOMEM;
  const size_t taken = line_end_taken(*original, engine_text, settings);
  if (taken != 0 &&
      dynSetLen(e, output, static_cast<int32_t>(output->len - static_cast<int64_t>(taken))) != 0)
    return ENOMEM;
  return settings.lines.empty() ? 0 : keep_chosen_lines(e, *original, settings.lines, output);
}

// Takes the `mark` bytes at the front of `d` away; put_in_front puts them
// back in the room they leave.
int take_from_front(struct env *e, dyn *d, size_t mark) {
  std::memmove(d->data, d->data + mark, static_cast<size_t>(d->len) - mark);
  return dynSetLen(e, d, static_cast<int32_t>(d->len - static_cast<int64_t>(mark))) == 0 ? 0
                                                                                         : ENOMEM;
}

// Puts `bytes` in front of `d`; ENOMEM when it cannot grow.
int put_in_front(struct env *e, dyn *d, std::string_view bytes) {
  const size_t len = static_cast<size_t>(d->len);
  if (dynSetLen(e, d, static_cast<int32_t>(len + bytes.size())) != 0) return ENOMEM;
  std::memmove(d->data + bytes.size(), d->data, len);
  std::memcpy(d->data, bytes.data(), bytes.size());
  return 0;
}

}  // namespace

int format_source(struct env *e, dyn *source, const FormatSettings &settings, dyn *output,
                  std::string *crlf_copy, std::string_view *original) {
  if (source->len > KIVFMT_MAX_SOURCE) return EFBIG;
  const std::string_view read(source->data, static_cast<size_t>(source->len));
  const size_t mark = byte_order_mark_size(read);
  if (mark == 0) return format_unmarked(e, source, settings, output, crlf_copy, original);
  const std::string bom(read.substr(0, mark));
  if (const int error = take_from_front(e, source, mark); error != 0) return error;
  const int error = format_unmarked(e, source, settings, output, crlf_copy, original);
  // The source gets its mark back whatever happened: it may be the
  // language server's own copy of a document.
  if (put_in_front(e, source, bom) != 0) return ENOMEM;
  if (!crlf_copy->empty()) crlf_copy->insert(0, bom);
  *original = crlf_copy->empty() ? std::string_view(source->data, static_cast<size_t>(source->len))
                                 : std::string_view(*crlf_copy);
  if (error != 0) return error;
  return put_in_front(e, output, bom);
}

int format_source(std::string_view source, const FormatSettings &settings, std::string *formatted) {
  if (source.size() > KIVFMT_MAX_SOURCE) return EFBIG;
  struct env *const e = thread_environment();
  Record in(e), out(e);
  if (dynLet(e, in.get(), source.data(), static_cast<int32_t>(source.size())) != 0) return ENOMEM;
  std::string crlf_copy;
  std::string_view original;
  if (const int error = format_source(e, in.get(), settings, out.get(), &crlf_copy, &original))
    return error;
  // The copy of a huge source goes before its result is copied.
  crlf_copy.clear();
  crlf_copy.shrink_to_fit();
  dynFree(e, in.get());
  formatted->assign(out.view());
  return 0;
}
