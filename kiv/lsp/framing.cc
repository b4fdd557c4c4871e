#include "lsp/framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>

#include "common/translation.h"

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void MessageReader::feed(std::string_view bytes) {
  if (state_ == State::broken) return;
  if (skip_ > 0) {
    const uint64_t dropped = std::min<uint64_t>(skip_, bytes.size());
    skip_ -= dropped;
    bytes.remove_prefix(dropped);
  }
  // Consumed bytes go before the buffer grows, so it never holds more than
  // one message and the block that finished it.
  if (taken_ > 0) {
    buffer_.erase(0, taken_);
    taken_ = 0;
  }
  buffer_.append(bytes);
}

MessageReader::Event MessageReader::read_header(std::string *body) {
  const std::string_view pending = std::string_view(buffer_).substr(taken_);
  const size_t end = pending.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (pending.size() <= kMaxHeaderBytes) return Event::none;
    state_ = State::broken;
    *body = why_ = translated("en-tete trop long");
    return Event::broken;
  }
  bool have_length = false;
  for (size_t at = 0; at < end;) {
    size_t eol = pending.find("\r\n", at);
    const std::string_view line = pending.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      why_ = translated("ligne d'en-tete sans deux-points");
      break;
    }
    if (!equal_ignoring_case(trimmed(line.substr(0, colon)), "Content-Length")) continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc::result_out_of_range) {
      n = UINT64_MAX;  // a number too large is a body too large
    } else if (ec != std::errc() || ptr != value.data() + value.size() || value.empty()) {
      why_ = translated("Content-Length invalide");
      break;
    }
    length_ = n;
    have_length = true;
  }
  if (why_.empty() && !have_length) why_ = translated("en-tete sans Content-Length");
  if (!why_.empty()) {
    state_ = State::broken;
    *body = why_;
    return Event::broken;
  }
  taken_ += end + 4;
  state_ = State::body;
  return Event::none;
}

bool MessageReader::make_room() {
  // The body and a block after it: the buffer never grows by copying what
  // it holds of a large body.
  try {
    buffer_.erase(0, taken_);
    taken_ = 0;
    buffer_.reserve(length_ + kReadBlock);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

MessageReader::Event MessageReader::skip(Event why, std::string *body) {
  // What is here goes now, the rest as it is fed.
  const uint64_t here = std::min<uint64_t>(buffer_.size() - taken_, length_);
  body->assign(buffer_, taken_, std::min<uint64_t>(here, kSkippedHead));
  skip_ = length_ - here;
  taken_ += here;
  skipped_size_ = length_;
  state_ = State::header;
  return why;
}

MessageReader::Event MessageReader::next(std::string *body) {
  if (state_ == State::broken) {
    *body = why_;
    return Event::broken;
  }
  if (state_ == State::header) {
    if (const Event e = read_header(body); e != Event::none) return e;
    if (state_ == State::header) return Event::none;
  }
  const size_t available = buffer_.size() - taken_;
  if (length_ > kMaxMessageBytes) return skip(Event::too_large, body);
  if (available < length_) {
    if (length_ < kHandedOverBody || make_room()) return Event::none;
    return skip(Event::unheld, body);
  }
  if (length_ < kHandedOverBody) {
    body->assign(buffer_, taken_, length_);
    taken_ += length_;
  } else {
    // The buffer becomes the body, and what follows it a new buffer: a
    // large body is neither copied nor left behind as the buffer's room.
    std::string rest = buffer_.substr(taken_ + length_);
    buffer_.resize(taken_ + length_);
    buffer_.erase(0, taken_);
    *body = std::move(buffer_);
    buffer_ = std::move(rest);
    taken_ = 0;
  }
  state_ = State::header;
  return Event::message;
}

std::string framed_header(size_t size) {
  return "Content-Length: " + std::to_string(size) + "\r\n\r\n";
}

std::string framed(std::string_view body) { return framed_header(body.size()) + std::string(body); }
