#include "lsp/json_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using Value = nlohmann::json;

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when
// none starts there (RFC 3629: no overlong form, no surrogate, nothing past
// U+10FFFF).
size_t utf8_sequence(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The range of the second byte for each lead, then how many bytes follow.
  unsigned char low = 0x80, high = 0xBF;
  size_t n;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return n;
}

void append_utf8(uint32_t c, std::string *out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A byte that a string's plain run stops at: its end, an escape, a control
// character, or the start of a multibyte character to check.
bool stops_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// Reads one JSON text. Containers are kept on a stack of its own, not on
// the call stack: a hostile nesting depth costs memory, never a crash.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool read(Value *root) {
    Value *slot = root;
    for (;;) {
      Value *inner = nullptr;
      if (!value(slot, &inner)) return false;
      if (inner != nullptr) {
        slot = inner;
        continue;
      }
      // Closes the containers that end here, until one goes on.
      for (;;) {
        if (open_.empty()) return blank(), at_ == s_.size();
        blank();
        Value &top = *open_.back();
        const char close = top.is_array() ? ']' : '}';
        if (take(close)) {
          open_.pop_back();
          continue;
        }
        if (!take(',')) return false;
        slot = top.is_array() ? next_item(top) : next_member(top);
        if (slot == nullptr) return false;
        break;
      }
    }
  }

  // The "id" member of the object that the text starts, the first one, as
  // read_json gives it: found in the members before it whatever their
  // values, which need not be whole nor valid, nor the text end.
  bool member_id(Value *id) {
    blank();
    if (!take('{')) return false;
    for (;;) {
      std::string key;
      blank();
      if (!string(&key)) return false;
      blank();
      if (!take(':')) return false;
      if (key != "id") {
        if (!skip_value()) return false;
        blank();
        if (!take(',')) return false;
        continue;
      }
      Value *inner = nullptr;
      if (!value(id, &inner) || inner != nullptr) return false;
      // A number cut by the text's end would be another number.
      blank();
      return at_ < s_.size() && (s_[at_] == ',' || s_[at_] == '}');
    }
  }

 private:
  // Moves past a value: strings with their escapes, containers by depth.
  bool skip_value() {
    size_t depth = 0;
    do {
      blank();
      if (at_ >= s_.size()) return false;
      const char c = s_[at_++];
      if (c == '"') {
        while (at_ < s_.size() && s_[at_] != '"') at_ += s_[at_] == '\\' ? 2 : 1;
        if (at_++ >= s_.size()) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth-- == 0) return false;
      } else {
        // The rest of a number or a literal; a comma or a colon is alone.
        while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) ||
                                   s_[at_] == '+' || s_[at_] == '-' || s_[at_] == '.'))
          ++at_;
      }
    } while (depth > 0);
    return true;
  }

  void blank() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    if (at_ >= s_.size() || s_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool take_word(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // The slot of an array's next item.
  static Value *next_item(Value &array) {
    array.push_back(Value());
    return &array.back();
  }
  // The slot of an object's next member, after its key and colon; null
  // when they are not there.
  Value *next_member(Value &object) {
    blank();
    std::string key;
    if (!string(&key)) return nullptr;
    blank();
    if (!take(':')) return nullptr;
    return &object[std::move(key)];
  }

  // Reads the value at at_ into *slot. A container with items is left
  // open, and *inner set to the slot of its first item.
  bool value(Value *slot, Value **inner) {
    blank();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{' || c == '[') {
      ++at_;
      *slot = c == '{' ? Value::object() : Value::array();
      blank();
      if (take(c == '{' ? '}' : ']')) return true;
      open_.push_back(slot);
      *inner = c == '{' ? next_member(*slot) : next_item(*slot);
      return *inner != nullptr;
    }
    if (c == '"') {
      std::string text;
      if (!string(&text)) return false;
      *slot = std::move(text);
      return true;
    }
    if (take_word("true")) return *slot = true, true;
    if (take_word("false")) return *slot = false, true;
    if (take_word("null")) return *slot = nullptr, true;
    return number(slot);
  }

  // A string, from its opening quote; its text is allocated once, at the
  // size of its plain form when it has no escape.
  bool string(std::string *out) {
    if (!take('"')) return false;
    size_t end = at_;
    for (; end < s_.size() && s_[end] != '"'; ++end)
      if (s_[end] == '\\') ++end;
    if (end >= s_.size()) return false;
    out->reserve(end - at_);
    while (at_ < end) {
      size_t run = at_;
      while (run < end && !stops_run(static_cast<unsigned char>(s_[run]))) ++run;
      out->append(s_.data() + at_, run - at_);
      at_ = run;
      if (at_ == end) break;
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t n = utf8_sequence(s_.substr(at_, end - at_));
        if (n == 0) return false;
        out->append(s_.data() + at_, n);
        at_ += n;
      } else if (!escape(out)) {
        return false;
      }
    }
    ++at_;  // the closing quote
    return true;
  }

  // An escape, from its backslash.
  bool escape(std::string *out) {
    ++at_;
    if (at_ >= s_.size()) return false;
    static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
    const char c = s_[at_++];
    if (const size_t i = from.find(c); i != std::string_view::npos) {
      *out += to[i];
      return true;
    }
    if (c != 'u') return false;
    uint32_t unit;
    if (!hex4(&unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low;
      if (!take_word("\\u") || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(unit, out);
    return true;
  }
  bool hex4(uint32_t *unit) {
    if (s_.size() - at_ < 4) return false;
    const auto [ptr, ec] = std::from_chars(s_.data() + at_, s_.data() + at_ + 4, *unit, 16);
    if (ec != std::errc() || ptr != s_.data() + at_ + 4) return false;
    at_ += 4;
    return true;
  }

  // A number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; an integer as
  // the library keeps it (unsigned unless negative), one too large for it
  // and any other number as a double, which must be finite.
  bool number(Value *slot) {
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ - from;
    };
    const bool negative = take('-');
    const size_t int_start = at_;
    const size_t int_digits = digits();
    if (int_digits == 0 || (int_digits > 1 && s_[int_start] == '0')) return false;
    bool integer = true;
    if (take('.')) {
      integer = false;
      if (digits() == 0) return false;
    }
    if (take('e') || take('E')) {
      integer = false;
      if (!take('+')) take('-');
      if (digits() == 0) return false;
    }
    const char *first = s_.data() + start, *last = s_.data() + at_;
    if (integer) {
      if (negative) {
        int64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) return *slot = v, true;
      } else {
        uint64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) return *slot = v, true;
      }
    }
    double v;
    if (std::from_chars(first, last, v).ec != std::errc()) {
      // Out of range: a value too small is zero, as strtod reads it; one too
      // large is refused, as the library refuses it.
      v = std::strtod(std::string(first, last).c_str(), nullptr);
      if (!std::isfinite(v)) return false;
    }
    *slot = v;
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
  std::vector<Value *> open_;  // the containers being read, innermost last
};

}  // namespace

bool read_json(std::string_view text, Value *value) {
  Value read;
  if (!Reader(text).read(&read)) return false;
  *value = std::move(read);
  return true;
}

size_t json_string_size(std::string_view s) {
  size_t size = 2;
  for (size_t at = 0; at < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence(s.substr(at));
      if (n == 0) return 0;
      size += n;
      at += n;
      continue;
    }
    size += c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t'
                ? 2
            : c < 0x20 ? 6
                       : 1;
    ++at;
  }
  return size;
}

bool request_id_in(std::string_view head, Value *id) {
  Value found;
  if (!Reader(head).member_id(&found)) return false;
  *id = std::move(found);
  return true;
}

void append_json_string(std::string_view s, std::string *out) {
  const size_t size = json_string_size(s);
  if (size == 0) {
    // Invalid UTF-8, which the library replaces as it writes.
    nlohmann::detail::serializer<Value> writer(nlohmann::detail::output_adapter<char>(*out), ' ',
                                               Value::error_handler_t::replace);
    writer.dump(Value(std::string(s)), false, false, 0);
    return;
  }
  out->reserve(out->size() + size);
  *out += '"';
  static constexpr std::string_view plain_escapes = "\"\\\b\f\n\r\t", letters = "\"\\bfnrt";
  for (size_t at = 0; at < s.size();) {
    size_t run = at;
    while (run < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++run;
    }
    out->append(s.data() + at, run - at);
    if (run == s.size()) break;
    const char c = s[run];
    if (const size_t i = plain_escapes.find(c); i != std::string_view::npos) {
      *out += '\\';
      *out += letters[i];
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      *out += "\\u00";
      *out += hex[(c >> 4) & 0xF];
      *out += hex[c & 0xF];
    }
    at = run + 1;
  }
  *out += '"';
}
