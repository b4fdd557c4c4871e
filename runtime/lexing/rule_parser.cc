// The rule-file parser: one line of a rule file at a time, from the tokens
// that the rule set "lexlex" gives, into a rule set's compiled text.
//
// A rule line is: class name, code (1 to 65535), pattern (pattern_parser.cc),
// optional comment.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "dfa.h"
#include "digits.h"
#include "dyn_storage.h"
#include "rule_line.h"
#include "spans.h"

namespace kiv {
namespace {

// The class names that carry each role, in Role's order.
const char *const kRoleNames[role_count] = {"blank",    "comment", "name", "number",  "literal",
                                            "iliteral", "set",     "any",  "open",    "close",
                                            "alt",      "star",    "plus", "optional"};

// A decimal number of our own making, of at most 18 digits; anything else
// reads as -1.
int64_t to_int(std::string_view s) {
  uint64_t v = 0;
  if (s.size() > 18 || read_decimal(s, UINT64_MAX, &v) != DecimalRead::ok) return -1;
  return static_cast<int64_t>(v);
}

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

void release_class_index(void *index) { delete static_cast<ClassIndex *>(index); }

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
// that write_texts (token_record.cc) writes as 252 and a digit, copying
// the bytes between escapes a run at a time.
std::string decode_text(std::string_view s) {
  constexpr char kEscape = static_cast<char>(252);
  std::string out;
  out.reserve(s.size());
  for (size_t from = 0; from < s.size();) {
    const size_t at = std::min(s.find(kEscape, from), s.size());
    out.append(s, from, at - from);
    if (at == s.size()) break;
    // A last escape byte without its digit stands for itself.
    out += at + 1 < s.size() ? static_cast<char>(252 + (s[at + 1] - '0')) : kEscape;
    from = at + 2;
  }
  return out;
}

// The values of a field, one at a time, as split_items gives them: a line
// of short tokens is not held again as three lists of its values.
class Values {
 public:
  explicit Values(std::string_view field) : field_(field), done_(field.empty()) {}
  // The next value into *value; false when none is left.
  bool next(std::string_view *value) {
    if (done_) return false;
    const size_t end = field_.find(static_cast<char>(KIV_VALUE_MARK), at_);
    done_ = end == std::string_view::npos;
    *value = field_.substr(at_, done_ ? std::string_view::npos : end - at_);
    at_ = end + 1;
    return true;
  }

 private:
  std::string_view field_;
  size_t at_ = 0;
  bool done_;
};

std::vector<RuleToken> read_tokens(const dyn *tokens, const std::vector<int64_t> &roles) {
  std::vector<std::string_view> fields =
      split_items(view(tokens), static_cast<char>(KIV_FIELD_MARK));
  std::vector<RuleToken> out;
  if (fields.size() < 3) return out;
  // Room for every token at once: growing would hold the old list beside
  // the new.
  out.reserve(static_cast<size_t>(
                  std::count(fields[1].begin(), fields[1].end(), static_cast<char>(KIV_VALUE_MARK))) +
              1);
  Values texts(fields[0]), codes(fields[1]), cols(fields[2]);
  std::string_view text, code_text, col;
  while (codes.next(&code_text) && cols.next(&col) && texts.next(&text)) {
    int64_t code = to_int(code_text);
    int role = -1;
    for (int r = 0; r < role_count; ++r)
      if (code != 0 && roles[static_cast<size_t>(r)] == code) role = r;
    out.push_back({role, decode_text(text), to_int(col)});
  }
  return out;
}

// Parses a rule line's tokens into a class name, code and pattern.
RuleError parse_rule(const std::vector<RuleToken> &toks, const ClassIndex &classes,
                     std::string *class_name, uint32_t *code, PatternPiece *pattern) {
  size_t i = skip_blanks(toks, 0);
  if (i == toks.size() || toks[i].role == role_comment) return {};
  auto fail = [](Status s, int64_t col, std::string m) { return RuleError{s, col, std::move(m)}; };
  if (toks[i].role != role_name)
    return fail(status_name_expected, toks[i].column, "nom de classe attendu");
  *class_name = toks[i].text;
  int64_t name_col = toks[i++].column;
  i = skip_blanks(toks, i);
  if (i == toks.size() || toks[i].role != role_number) {
    int64_t col = i < toks.size() ? toks[i].column : end_column(toks);
    return fail(status_code_expected, col, "code attendu apres le nom de classe");
  }
  const RuleToken &num = toks[i++];
  uint64_t value = 0;
  if (read_decimal(num.text, 65535, &value) != DecimalRead::ok || value < 1)
    return fail(status_bad_code, num.column, "code invalide (de 1 a 65535)");
  *code = static_cast<uint32_t>(value);

  if (classes.names.count(*class_name))
    return fail(status_duplicate_name, name_col, "classe '" + *class_name + "' deja definie");
  if (classes.codes.count(*code))
    return fail(status_duplicate_code, num.column,
                "code " + std::to_string(*code) + " deja utilise");

  if (RuleError e = parse_pattern(toks, i, pattern); e.status != status_ok) return e;
  i = skip_blanks(toks, i);
  int64_t pattern_col = i < toks.size() ? toks[i].column : 1;
  if (pattern->nullable)
    return fail(status_matches_empty, pattern_col, "le motif accepte le texte vide");
  // The automaton is built here only to be measured, and dropped: a
  // pattern whose automaton passes the limit is refused at its own line,
  // with its column. Loading the rule set compiles every pattern again,
  // into one set of tables, and would otherwise fail for the whole set
  // without saying which line is to blame.
  Dfa dfa;
  if (build_dfa({pattern->form}, &dfa) != DfaStatus::ok)
    return fail(status_too_complex, pattern_col,
                "motif trop complexe (plus de " + std::to_string(kMaxDfaStates) + " etats)");
  return {};
}

// Adds a class to the result: its name and code to line 1, its pattern as
// a new last line. False when memory ran out.
bool add_class(dyn *result, ClassIndex *classes, const std::string &name, uint32_t code,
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
    return false;
  classes->list_end += static_cast<int64_t>(item.size());
  classes->result_len = result->len;
  return true;
}

// The class index of a parse result, (re)built from its first line when
// the result is not the one it describes.
ClassIndex *class_index_of(dyn *result) {
  auto *classes = static_cast<ClassIndex *>(attached(result, release_class_index));
  if (classes == nullptr) {
    classes = new ClassIndex();
    if (!attach(result, classes, release_class_index)) throw std::bad_alloc();
  }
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
    if (!assign(work1, count.data(), static_cast<int64_t>(count.size())) || !assign(work2, "", 0))
      return -1;

    std::vector<RuleToken> toks = read_tokens(tokens, read_roles(prepared));
    std::string name;
    uint32_t code = 0;
    PatternPiece pattern{"", false};
    ClassIndex *classes = class_index_of(result);
    RuleError err = parse_rule(toks, *classes, &name, &code, &pattern);
    if (err.status != status_ok) {
      std::string line = "\nligne " + std::to_string(line_no) + ", colonne " +
                         std::to_string(err.column) + ": " + err.message;
      return append(result, line.data(), static_cast<int64_t>(line.size())) ? err.status : -1;
    }
    if (!name.empty() && !add_class(result, classes, name, code, pattern.form)) return -1;
    return 0;
  });
}

}  // extern "C"
