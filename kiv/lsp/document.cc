#include "lsp/document.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "common/utf16_units.h"
#include "text/thread_environment.h"

namespace {

// The CR LF pairs that start in [from, to) of `text`.
size_t crlf_pairs_in(std::string_view text, size_t from, size_t to) {
  size_t pairs = 0;
  for (size_t at = from; at < to && at + 1 < text.size(); ++at)
    pairs += text[at] == '\r' && text[at + 1] == '\n';
  return pairs;
}

}  // namespace

int64_t units_of(std::string_view text, Encoding e) {
  return e == Encoding::utf8 ? static_cast<int64_t>(text.size()) : utf16_units(text);
}

Document::Document(std::string_view text) : text_(std::make_unique<Record>(thread_environment())) {
  if (text.size() > INT32_MAX || dynLet(thread_environment(), text_->get(), text.data(),
                                        static_cast<int32_t>(text.size())) != 0)
    throw std::bad_alloc();
  starts_.push_back(0);
  scan_starts(1, text.size(), &starts_);
  crlf_pairs_ = crlf_pairs_in(text, 0, text.size());
}

void Document::scan_starts(size_t from, size_t to, std::vector<size_t> *starts) const {
  // Position p starts a line when the byte before it ends one: a line feed,
  // or a carriage return not followed by a line feed.
  const std::string_view t = text();
  for (size_t p = from; p <= to; ++p) {
    const char before = t[p - 1];
    if (before == '\n' || (before == '\r' && (p == t.size() || t[p] != '\n'))) starts->push_back(p);
  }
}

size_t Document::line_of(size_t offset) const {
  return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                             starts_.begin()) -
         1;
}

size_t Document::line_end(size_t line) const {
  const std::string_view t = text();
  if (line + 1 >= starts_.size()) return t.size();
  size_t end = starts_[line + 1] - 1;
  if (t[end] == '\n' && end > starts_[line] && t[end - 1] == '\r') --end;
  return end;
}

std::string_view Document::line_text(size_t line) const {
  return text().substr(starts_[line], line_end(line) - starts_[line]);
}

bool Document::offset_of(Position p, Encoding e, size_t *offset) const {
  if (p.line < 0 || p.character < 0) return false;
  const size_t line = static_cast<size_t>(p.line);
  if (line >= starts_.size()) {
    if (line != starts_.size() || p.character != 0) return false;
    *offset = text().size();
    return true;
  }
  const std::string_view text = line_text(line);
  int64_t units = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = utf8_sequence_length(static_cast<unsigned char>(text[at]));
    const int64_t width = e == Encoding::utf8 ? static_cast<int64_t>(n) : n == 4 ? 2 : 1;
    if (units + width > p.character) break;
    units += width;
    at = std::min(at + n, text.size());
  }
  *offset = starts_[line] + at;
  return true;
}

Position Document::position_of(size_t offset, Encoding e) const {
  offset = std::min(offset, text().size());
  const size_t line = line_of(offset);
  const size_t end = std::min(offset, line_end(line));
  std::string_view text = this->text().substr(starts_[line], end - starts_[line]);
  if (e == Encoding::utf16) {
    // A sequence cut by the offset counts from its start.
    size_t at = 0;
    while (at < text.size()) {
      const size_t n = utf8_sequence_length(static_cast<unsigned char>(text[at]));
      if (at + n > text.size()) break;
      at += n;
    }
    text = text.substr(0, at);
  }
  return {static_cast<int64_t>(line), units_of(text, e)};
}

void Document::replace(size_t from, size_t to, std::string_view with) {
  struct env *const e = thread_environment();
  dyn *const d = text_->get();
  const size_t size = static_cast<size_t>(d->len), tail = size - to;
  const size_t new_size = size - (to - from) + with.size();
  // Grows first, so that a failure leaves the text as it was.
  if (new_size > INT32_MAX ||
      (new_size > size && dynSetLen(e, d, static_cast<int32_t>(new_size)) != 0))
    throw std::bad_alloc();
  // Only the pairs that start from the byte before the edit to its last
  // byte can be made or broken by it.
  const size_t around = from > 0 ? from - 1 : 0;
  crlf_pairs_ -= crlf_pairs_in(std::string_view(d->data, size), around, to);
  std::memmove(d->data + from + with.size(), d->data + to, tail);
  if (!with.empty()) std::memcpy(d->data + from, with.data(), with.size());
  if (new_size < size) dynSetLen(e, d, static_cast<int32_t>(new_size));
  crlf_pairs_ += crlf_pairs_in(text(), around, from + with.size());
  const int64_t delta = static_cast<int64_t>(with.size()) - static_cast<int64_t>(to - from);
  // Starts before `from` stand; those in (from, to] and a start at `from`
  // (a line feed typed after a carriage return joins them) are found again;
  // those after `to` only move.
  auto first_changed =
      std::lower_bound(starts_.begin() + 1, starts_.end(), std::max<size_t>(from, 1));
  auto first_moved = std::upper_bound(first_changed, starts_.end(), to);
  std::vector<size_t> found;
  scan_starts(std::max<size_t>(from, 1), from + with.size(), &found);
  std::vector<size_t> moved(first_moved, starts_.end());
  for (size_t &s : moved) s = static_cast<size_t>(static_cast<int64_t>(s) + delta);
  starts_.erase(first_changed, starts_.end());
  starts_.insert(starts_.end(), found.begin(), found.end());
  starts_.insert(starts_.end(), moved.begin(), moved.end());
}
