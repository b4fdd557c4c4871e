// The rule-file parser: one line of a rule file at a time, from the tokens
// that the rule set "lexlex" gives, into a rule set's compiled text.
//
// A rule line is: class name, code (1 to 65535), pattern, optional comment.
//   pattern := alternative ('|' alternative)*
//   alternative := repeated+        repeated := atom ('*' | '+' | '?')*
//   atom := "literal" | i"literal" | [set] | '.' | '(' pattern ')'
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "dfa.h"
#include "digits.h"
#include "dyn_storage.h"
#include "spans.h"

namespace kiv {
namespace {

// The roles of the classes of "lexlex", by the class names that carry them.
enum Role {
  role_blank,
  role_comment,
  role_name,
  role_number,
  role_literal,
  role_iliteral,
  role_set,
  role_any,
  role_open,
  role_close,
  role_alt,
  role_star,
  role_plus,
  role_optional,
  role_count
};
const char *const kRoleNames[role_count] = {"blank",    "comment", "name", "number",  "literal",
                                            "iliteral", "set",     "any",  "open",    "close",
                                            "alt",      "star",    "plus", "optional"};

// Statuses of parse_lex, one per kind of error.
enum Status {
  status_ok = 0,
  status_unexpected = 1,
  status_unterminated_literal = 2,
  status_unterminated_set = 3,
  status_reversed_range = 4,
  status_name_expected = 5,
  status_code_expected = 6,
  status_bad_code = 7,
  status_duplicate_name = 8,
  status_duplicate_code = 9,
  status_pattern_expected = 10,
  status_matches_empty = 11,
  status_too_complex = 12,
  status_close_expected = 13,
  status_bad_escape = 14,
  status_empty_set = 15,
};

struct Token {
  int role;          // -1: a class the parser has no use for, or no class
  std::string text;  // decoded
  int64_t column;
};

struct Error {
  Status status = status_ok;
  int64_t column = 0;
  std::string message;
};

// A pattern under construction: its compiled form and whether it can match
// the empty text.
struct Piece {
  std::string form;
  bool nullable;
};

// A decimal number of our own making, of at most 18 digits; anything else
// reads as -1.
int64_t to_int(std::string_view s) {
  uint64_t v = 0;
  if (s.size() > 18 || read_decimal(s, UINT64_MAX, &v) != DecimalRead::ok) return -1;
  return static_cast<int64_t>(v);
}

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

}  // namespace

// The names and codes of the classes in a parse result's first line, kept
// beside the result between the calls of parse_lex so that each new rule is
// checked in constant time. It describes the result while the result's
// length is `result_len` (parse_lex is the result's only writer meanwhile).
struct ClassIndex {
  int64_t result_len = -1;
  int64_t list_end = 0;  // where line 1 ends
  std::unordered_set<std::string> names;
  std::unordered_set<uint32_t> codes;
};

void free_class_index(ClassIndex *index) { delete index; }

namespace {

// How deeply groups may nest in one pattern.
constexpr int kMaxGroupDepth = 256;
// How many bytes and sets one pattern may hold.
constexpr int64_t kMaxPatternPositions = 65536;

// The pattern of one rule line, by recursive descent over its tokens: the
// compiled form and whether it can match nothing, or the first error.
class LineParser {
 public:
  explicit LineParser(const std::vector<Token> &toks) : toks_(toks) {}

  // Parses the pattern from token `i` to the end of the line.
  bool pattern(size_t i, Piece *out) {
    at_ = i;
    if (!alternatives(out)) return false;
    skip_blanks();
    if (at_ < toks_.size()) {
      const Token &t = toks_[at_];
      return fail(status_unexpected, t.column, "caractere inattendu '" + printable(t.text) + "'");
    }
    return true;
  }

  const Error &error() const { return err_; }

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

  void skip_blanks() {
    while (at_ < toks_.size() && toks_[at_].role == role_blank) ++at_;
    if (at_ < toks_.size() && toks_[at_].role == role_comment) at_ = toks_.size();
  }

  bool at_role(int role) {
    skip_blanks();
    return at_ < toks_.size() && toks_[at_].role == role;
  }

  bool alternatives(Piece *out) {
    if (!sequence(out)) return false;
    while (at_role(role_alt)) {
      ++at_;
      Piece right;
      if (!sequence(&right)) return false;
      out->form += right.form + "|";
      out->nullable = out->nullable || right.nullable;
    }
    return true;
  }

  bool sequence(Piece *out) {
    if (!repeated(out)) return false;
    for (;;) {
      skip_blanks();
      if (at_ >= toks_.size() || toks_[at_].role == role_alt || toks_[at_].role == role_close)
        return true;
      Piece next;
      if (!repeated(&next)) return false;
      out->form += next.form + ".";
      out->nullable = out->nullable && next.nullable;
    }
  }

  bool repeated(Piece *out) {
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

  bool atom(Piece *out) {
    skip_blanks();
    if (at_ >= toks_.size()) return fail(status_pattern_expected, end_column(), "motif attendu");
    const Token &t = toks_[at_];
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
          int64_t col = at_ < toks_.size() ? toks_[at_].column : end_column();
          return fail(status_close_expected, col, "parenthese fermante attendue");
        }
        ++at_;
        return true;
      }
      default:
        return unexpected_token(t);
    }
  }

  // Where the pattern ends: at its comment, or just past its last token.
  int64_t end_column() const {
    for (const Token &t : toks_)
      if (t.role == role_comment) return t.column;
    return toks_.empty() ? 1 : toks_.back().column + static_cast<int64_t>(toks_.back().text.size());
  }

  // A token no atom starts with; an opening quote or bracket that found no
  // end is the usual cause.
  bool unexpected_token(const Token &t) {
    bool i_quote = t.text == "i" && at_ + 1 < toks_.size() && toks_[at_ + 1].text[0] == '"';
    if (t.text[0] == '"' || i_quote)
      return fail(status_unterminated_literal, t.column, "litteral non termine");
    if (t.text[0] == '[') return fail(status_unterminated_set, t.column, "ensemble non termine");
    return fail(status_pattern_expected, t.column,
                "motif attendu au lieu de '" + printable(t.text) + "'");
  }

  // Reads one byte of a literal or set at text[*i], escapes included.
  bool read_byte(const Token &t, size_t *i, unsigned *b) {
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
  bool add_position(const Token &t) {
    if (++positions_ <= kMaxPatternPositions) return true;
    return fail(status_too_complex, t.column,
                "motif trop long (plus de " + std::to_string(kMaxPatternPositions) +
                    " octets ou ensembles)");
  }

  bool literal_atom(const Token &t, Piece *out) {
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

  bool set_atom(const Token &t, Piece *out) {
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

  const std::vector<Token> &toks_;
  Error err_;
  size_t at_ = 0;
  int depth_ = 0;          // groups open around the token at at_
  int64_t positions_ = 0;  // bytes and sets so far
};

// The role codes that init_reg_lex stored, in role order.
std::vector<int64_t> read_roles(const dyn *prepared) {
  std::vector<int64_t> codes;
  for (std::string_view item : split_items(view(prepared), ',')) {
    if (codes.size() == role_count) break;
    codes.push_back(to_int(item));
  }
  codes.resize(role_count, -1);
  return codes;
}

// A token's text as the line had it: undoes the escape of bytes 252 to 254
// that write_texts (token_record.cc) writes as 252 and a digit.
std::string decode_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b == 252 && i + 1 < s.size()) b = static_cast<unsigned char>(252 + (s[++i] - '0'));
    out += static_cast<char>(b);
  }
  return out;
}

std::vector<Token> read_tokens(const dyn *tokens, const std::vector<int64_t> &roles) {
  std::vector<std::string_view> fields =
      split_items(view(tokens), static_cast<char>(KIV_FIELD_MARK));
  std::vector<Token> out;
  if (fields.size() < 3) return out;
  std::vector<std::string_view> texts = split_items(fields[0], static_cast<char>(KIV_VALUE_MARK));
  std::vector<std::string_view> codes = split_items(fields[1], static_cast<char>(KIV_VALUE_MARK));
  std::vector<std::string_view> cols = split_items(fields[2], static_cast<char>(KIV_VALUE_MARK));
  for (size_t i = 0; i < codes.size() && i < cols.size() && i < texts.size(); ++i) {
    int64_t code = to_int(codes[i]);
    int role = -1;
    for (int r = 0; r < role_count; ++r)
      if (code != 0 && roles[static_cast<size_t>(r)] == code) role = r;
    out.push_back({role, decode_text(texts[i]), to_int(cols[i])});
  }
  return out;
}

// Parses a rule line's tokens into a class name, code and pattern.
Error parse_rule(const std::vector<Token> &toks, const ClassIndex &classes, std::string *class_name,
                 uint32_t *code, Piece *pattern) {
  size_t i = 0;
  while (i < toks.size() && toks[i].role == role_blank) ++i;
  if (i == toks.size() || toks[i].role == role_comment) return {};
  auto fail = [](Status s, int64_t col, std::string m) { return Error{s, col, std::move(m)}; };
  if (toks[i].role != role_name)
    return fail(status_name_expected, toks[i].column, "nom de classe attendu");
  *class_name = toks[i].text;
  int64_t name_col = toks[i++].column;
  while (i < toks.size() && toks[i].role == role_blank) ++i;
  if (i == toks.size() || toks[i].role != role_number) {
    int64_t col = i < toks.size()
                      ? toks[i].column
                      : toks.back().column + static_cast<int64_t>(toks.back().text.size());
    return fail(status_code_expected, col, "code attendu apres le nom de classe");
  }
  const Token &num = toks[i++];
  uint64_t value = 0;
  if (read_decimal(num.text, 65535, &value) != DecimalRead::ok || value < 1)
    return fail(status_bad_code, num.column, "code invalide (de 1 a 65535)");
  *code = static_cast<uint32_t>(value);

  if (classes.names.count(*class_name))
    return fail(status_duplicate_name, name_col, "classe '" + *class_name + "' deja definie");
  if (classes.codes.count(*code))
    return fail(status_duplicate_code, num.column,
                "code " + std::to_string(*code) + " deja utilise");

  LineParser parser(toks);
  if (!parser.pattern(i, pattern)) return parser.error();
  while (i < toks.size() && toks[i].role == role_blank) ++i;
  int64_t pattern_col = i < toks.size() ? toks[i].column : 1;
  if (pattern->nullable)
    return fail(status_matches_empty, pattern_col, "le motif accepte le texte vide");
  Dfa dfa;
  if (build_dfa({pattern->form}, &dfa) != DfaStatus::ok)
    return fail(status_too_complex, pattern_col,
                "motif trop complexe (plus de " + std::to_string(kMaxDfaStates) + " etats)");
  return {};
}

// Adds a class to the result: its name and code to line 1, its pattern as
// a new last line.
void add_class(dyn *result, ClassIndex *classes, const std::string &name, uint32_t code,
               const std::string &form) {
  std::string item = (classes->list_end > 0 ? "," : "") + name + "," + std::to_string(code);
  std::string line = "\n" + form;
  // Until both agree again, the index describes no result: a failure on
  // the way (memory) makes the next call rebuild it.
  classes->result_len = -1;
  classes->names.insert(name);
  classes->codes.insert(code);
  if (!splice(result, classes->list_end, 0, item.data(), static_cast<int64_t>(item.size())) ||
      !append(result, line.data(), static_cast<int64_t>(line.size())))
    return;
  classes->list_end += static_cast<int64_t>(item.size());
  classes->result_len = result->len;
}

// The class index of a parse result, (re)built from its first line when
// the result is not the one it describes.
ClassIndex *class_index_of(dyn *result) {
  DynExt *x = ext_of(result);
  if (x == nullptr) throw std::bad_alloc();
  if (x->classes == nullptr) x->classes = new ClassIndex();
  ClassIndex *classes = x->classes;
  if (classes->result_len == result->len) return classes;
  std::string_view s = view(result);
  std::string_view list = s.substr(0, s.find('\n'));
  classes->names.clear();
  classes->codes.clear();
  std::vector<std::string_view> items = split_items(list, ',');
  for (size_t k = 0; k + 1 < items.size(); k += 2) {
    classes->names.emplace(items[k]);
    const int64_t code = to_int(items[k + 1]);
    if (code >= 0) classes->codes.insert(static_cast<uint32_t>(code));
  }
  classes->list_end = static_cast<int64_t>(list.size());
  classes->result_len = result->len;
  return classes;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

int32_t init_reg_lex(struct env *e, const dyn *rules, dyn *prepared) {
  return guarded(-1, [&]() -> int32_t {
    std::string codes;
    dyn scratch;
    dynInit(e, &scratch, 0);
    for (int r = 0; r < role_count; ++r) {
      int32_t p = dynLocateSz(e, rules, kRoleNames[r], ',', 1, '\n');
      int64_t code = -1;
      if (p > 0) {
        dynField(e, rules, &scratch, 1, p + 1, '\n', ',', 1);
        int32_t v = dynToNum(e, &scratch, 0, 0);
        if (scratch.status == 0) code = v;
      }
      if (r > 0) codes += ',';
      codes += std::to_string(code);
    }
    dynFree(e, &scratch);
    return assign(prepared, codes.data(), static_cast<int64_t>(codes.size())) ? 0 : -1;
  });
}

int32_t parse_lex(struct env *, const dyn *tokens, dyn *result, const dyn *prepared, dyn *work1,
                  dyn *work2) {
  return guarded(-1, [&]() -> int32_t {
    // work1 counts the lines seen so far, as decimal text.
    int64_t line_no = 1;
    if (work1->len > 0) line_no = to_int(view(work1)) + 1;
    std::string count = std::to_string(line_no);
    assign(work1, count.data(), static_cast<int64_t>(count.size()));
    assign(work2, "", 0);

    std::vector<Token> toks = read_tokens(tokens, read_roles(prepared));
    std::string name;
    uint32_t code = 0;
    Piece pattern{"", false};
    ClassIndex *classes = class_index_of(result);
    Error err = parse_rule(toks, *classes, &name, &code, &pattern);
    if (err.status != status_ok) {
      std::string line = "\nligne " + std::to_string(line_no) + ", colonne " +
                         std::to_string(err.column) + ": " + err.message;
      append(result, line.data(), static_cast<int64_t>(line.size()));
      return err.status;
    }
    if (!name.empty()) add_class(result, classes, name, code, pattern.form);
    return 0;
  });
}

}  // extern "C"
