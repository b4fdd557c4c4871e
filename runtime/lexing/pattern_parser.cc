// The pattern of one rule line, by recursive descent over its tokens, into
// the compiled pattern form.
//   pattern := alternative ('|' alternative)*
//   alternative := repeated+        repeated := atom ('*' | '+' | '?')*
//   atom := "literal" | i"literal" | [set] | '.' | '(' pattern ')'
#include <string>
#include <vector>

#include "digits.h"
#include "rule_line.h"

namespace kiv {
namespace {

// Appends a byte range lo..hi of the compiled form: four hex digits.
void put_range(std::string *out, unsigned lo, unsigned hi) {
  static const char digits[] = "0123456789abcdef";
  const char r[4] = {digits[lo >> 4], digits[lo & 15], digits[hi >> 4], digits[hi & 15]};
  out->append(r, 4);
}

// The compiled form of a byte set given as membership flags.
std::string set_form(const bool (&in)[256]) {
  std::string out = "[";
  for (unsigned b = 0; b < 256;) {
    if (!in[b]) {
      ++b;
      continue;
    }
    unsigned lo = b;
    while (b + 1 < 256 && in[b + 1]) ++b;
    put_range(&out, lo, b);
    ++b;
  }
  out += ']';
  return out;
}

std::string byte_form(unsigned b) {
  std::string out = "[";
  put_range(&out, b, b);
  out += ']';
  return out;
}

// How deeply groups may nest in one pattern.
constexpr int kMaxGroupDepth = 256;
// How many bytes and sets one pattern may hold.
constexpr int64_t kMaxPatternPositions = 65536;

// The pattern of one rule line, by recursive descent over its tokens: the
// compiled form and whether it can match nothing, or the first error.
class LineParser {
 public:
  explicit LineParser(const std::vector<RuleToken> &toks) : toks_(toks) {}

  // Parses the pattern from token `i` to the end of the line.
  bool pattern(size_t i, PatternPiece *out) {
    at_ = i;
    if (!alternatives(out)) return false;
    skip_blanks();
    if (at_ < toks_.size()) {
      const RuleToken &t = toks_[at_];
      return fail(status_unexpected, t.column, "caractere inattendu '" + printable(t.text) + "'");
    }
    return true;
  }

  const RuleError &error() const { return err_; }

 private:
  bool fail(Status s, int64_t column, std::string message) {
    err_ = {s, column, std::move(message)};
    return false;
  }

  static std::string printable(const std::string &text) {
    std::string out;
    for (unsigned char c : text.substr(0, 20))
      out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    return out;
  }

  // Past blanks, and past the comment that ends the line.
  void skip_blanks() {
    at_ = kiv::skip_blanks(toks_, at_);
    if (at_ < toks_.size() && toks_[at_].role == role_comment) at_ = toks_.size();
  }

  bool at_role(int role) {
    skip_blanks();
    return at_ < toks_.size() && toks_[at_].role == role;
  }

  bool alternatives(PatternPiece *out) {
    if (!sequence(out)) return false;
    while (at_role(role_alt)) {
      ++at_;
      PatternPiece right;
      if (!sequence(&right)) return false;
      out->form += right.form + "|";
      out->nullable = out->nullable || right.nullable;
    }
    return true;
  }

  bool sequence(PatternPiece *out) {
    if (!repeated(out)) return false;
    for (;;) {
      skip_blanks();
      if (at_ >= toks_.size() || toks_[at_].role == role_alt || toks_[at_].role == role_close)
        return true;
      PatternPiece next;
      if (!repeated(&next)) return false;
      out->form += next.form + ".";
      out->nullable = out->nullable && next.nullable;
    }
  }

  bool repeated(PatternPiece *out) {
    if (!atom(out)) return false;
    for (;;) {
      skip_blanks();
      if (at_ >= toks_.size()) return true;
      int r = toks_[at_].role;
      if (r != role_star && r != role_plus && r != role_optional) return true;
      out->form += r == role_star ? "*" : r == role_plus ? "+" : "?";
      out->nullable = out->nullable || r != role_plus;
      ++at_;
    }
  }

  bool atom(PatternPiece *out) {
    skip_blanks();
    if (at_ >= toks_.size())
      return fail(status_pattern_expected, end_column(toks_), "motif attendu");
    const RuleToken &t = toks_[at_];
    switch (t.role) {
      case role_literal:
      case role_iliteral:
        ++at_;
        return literal_atom(t, out);
      case role_set:
        ++at_;
        return set_atom(t, out);
      case role_any: {
        if (!add_position(t)) return false;
        ++at_;
        bool in[256];
        for (unsigned b = 0; b < 256; ++b) in[b] = b != '\n';
        *out = {set_form(in), false};
        return true;
      }
      case role_open: {
        // Each group is a few frames of this descent deeper: a bound keeps
        // a hostile file from exhausting the stack.
        if (depth_ == kMaxGroupDepth)
          return fail(status_too_complex, t.column,
                      "motif trop complexe (plus de " + std::to_string(kMaxGroupDepth) +
                          " groupes imbriques)");
        ++at_;
        ++depth_;
        const bool inner = alternatives(out);
        --depth_;
        if (!inner) return false;
        if (!at_role(role_close)) {
          int64_t col = at_ < toks_.size() ? toks_[at_].column : end_column(toks_);
          return fail(status_close_expected, col, "parenthese fermante attendue");
        }
        ++at_;
        return true;
      }
      default:
        return unexpected_token(t);
    }
  }

  // A token no atom starts with; an opening quote or bracket that found no
  // end is the usual cause.
  bool unexpected_token(const RuleToken &t) {
    bool i_quote = t.text == "i" && at_ + 1 < toks_.size() && toks_[at_ + 1].text[0] == '"';
    if (t.text[0] == '"' || i_quote)
      return fail(status_unterminated_literal, t.column, "litteral non termine");
    if (t.text[0] == '[') return fail(status_unterminated_set, t.column, "ensemble non termine");
    return fail(status_pattern_expected, t.column,
                "motif attendu au lieu de '" + printable(t.text) + "'");
  }

  // Reads one byte of a literal or set at text[*i], escapes included.
  bool read_byte(const RuleToken &t, size_t *i, unsigned *b) {
    const std::string &s = t.text;
    int64_t col = t.column + static_cast<int64_t>(*i);
    if (s[*i] != '\\') {
      *b = static_cast<unsigned char>(s[(*i)++]);
      return true;
    }
    if (*i + 1 >= s.size()) return fail(status_bad_escape, col, "sequence d'echappement invalide");
    char c = s[*i + 1];
    *i += 2;
    switch (c) {
      case 'n':
        *b = '\n';
        return true;
      case 't':
        *b = '\t';
        return true;
      case 'r':
        *b = '\r';
        return true;
      case '\\':
      case '"':
      case '\'':
      case ']':
      case '[':
      case '-':
      case '^':
        *b = static_cast<unsigned char>(c);
        return true;
      case 'x': {
        const auto digit_at = [&](size_t at) {
          return at < s.size() ? hex_digit(s[at], HexLetters::either) : -1;
        };
        const int hi = digit_at(*i), lo = digit_at(*i + 1);
        if (hi < 0 || lo < 0)
          return fail(status_bad_escape, col, "sequence d'echappement invalide");
        *i += 2;
        *b = static_cast<unsigned>(hi * 16 + lo);
        return true;
      }
      default:
        return fail(status_bad_escape, col, "sequence d'echappement invalide");
    }
  }

  // Counts one more byte or set of the pattern; a pattern too long to
  // build an automaton for is refused before any state is made.
  bool add_position(const RuleToken &t) {
    if (++positions_ <= kMaxPatternPositions) return true;
    return fail(status_too_complex, t.column,
                "motif trop long (plus de " + std::to_string(kMaxPatternPositions) +
                    " octets ou ensembles)");
  }

  bool literal_atom(const RuleToken &t, PatternPiece *out) {
    bool fold = t.role == role_iliteral;
    size_t i = fold ? 2 : 1, end = t.text.size() - 1;
    if (i >= end) return fail(status_matches_empty, t.column, "litteral vide");
    out->form.clear();
    out->nullable = false;
    for (bool first = true; i < end; first = false) {
      unsigned b;
      if (!read_byte(t, &i, &b) || !add_position(t)) return false;
      bool letter = (b | 32) >= 'a' && (b | 32) <= 'z';
      std::string one = byte_form(b);
      if (fold && letter) {
        bool in[256] = {};
        in[b | 32] = in[b & ~32u] = true;
        one = set_form(in);
      }
      out->form += one;
      if (!first) out->form += ".";
    }
    return true;
  }

  bool set_atom(const RuleToken &t, PatternPiece *out) {
    bool in[256] = {};
    size_t i = 1, end = t.text.size() - 1;
    bool negate = i < end && t.text[i] == '^';
    if (negate) ++i;
    if (i >= end) return fail(status_empty_set, t.column, "ensemble vide");
    while (i < end) {
      int64_t col = t.column + static_cast<int64_t>(i);
      unsigned lo, hi;
      if (!read_byte(t, &i, &lo)) return false;
      hi = lo;
      if (i + 1 < end && t.text[i] == '-') {
        ++i;
        if (!read_byte(t, &i, &hi)) return false;
        if (hi < lo) return fail(status_reversed_range, col, "intervalle inverse");
      }
      for (unsigned b = lo; b <= hi; ++b) in[b] = true;
    }
    if (negate)
      for (bool &b : in) b = !b;
    bool none = true;
    for (bool b : in) none = none && !b;
    if (none) return fail(status_empty_set, t.column, "ensemble vide");
    if (!add_position(t)) return false;
    *out = {set_form(in), false};
    return true;
  }

  const std::vector<RuleToken> &toks_;
  RuleError err_;
  size_t at_ = 0;
  int depth_ = 0;          // groups open around the token at at_
  int64_t positions_ = 0;  // bytes and sets so far
};

}  // namespace

RuleError parse_pattern(const std::vector<RuleToken> &tokens, size_t first, PatternPiece *out) {
  LineParser parser(tokens);
  if (parser.pattern(first, out)) return {};
  return parser.error();
}

}  // namespace kiv
