// The scan tables of a rule set, compiled from its text.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "digits.h"
#include "lex_tables.h"
#include "spans.h"

namespace kiv {
namespace {

// A class code as a rule set's text writes it: 1 to 65535, in at most five
// digits.
bool parse_code(std::string_view s, uint16_t *code) {
  uint64_t v = 0;
  if (s.size() > 5 || read_decimal(s, 65535, &v) != DecimalRead::ok || v == 0) return false;
  *code = static_cast<uint16_t>(v);
  return true;
}

// The pattern lines that follow the class list, one per class; the last
// may end in a line feed.
std::vector<std::string_view> pattern_lines(std::string_view rest) {
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  return split_items(rest, '\n');
}

}  // namespace

LexTables::LexTables(const Dfa &dfa, const std::vector<uint16_t> &codes)
    : stride(dfa.classes + 1), start(dfa.start * (dfa.classes + 1)) {
  std::copy(dfa.byte_class, dfa.byte_class + 256, byte_class);
  table.resize(static_cast<size_t>(dfa.states) * static_cast<size_t>(stride));
  for (int32_t st = 0; st < dfa.states; ++st) {
    int32_t *row = &table[st * stride];
    for (int32_t c = 0; c < dfa.classes; ++c) row[c] = dfa.next[st * dfa.classes + c] * stride;
    row[dfa.classes] = dfa.accept[st] < 0 ? 0 : codes[dfa.accept[st]];
  }
}

std::shared_ptr<const LexTables> compile_rule_set(std::string_view text) {
  const size_t eol = text.find('\n');
  const std::vector<std::string_view> list = split_items(text.substr(0, eol), ',');
  const std::vector<std::string_view> patterns = eol == std::string_view::npos
                                                     ? std::vector<std::string_view>()
                                                     : pattern_lines(text.substr(eol + 1));
  // The list is name,code pairs: one pattern line each.
  if (list.empty() || list.size() % 2 != 0 || patterns.size() != list.size() / 2) return nullptr;
  std::vector<uint16_t> codes(patterns.size());
  for (size_t k = 0; k < codes.size(); ++k)
    if (!parse_code(list[2 * k + 1], &codes[k])) return nullptr;
  Dfa dfa;
  if (build_dfa(patterns, &dfa) != DfaStatus::ok) return nullptr;
  return std::make_shared<const LexTables>(dfa, codes);
}

}  // namespace kiv
