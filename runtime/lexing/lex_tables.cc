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

// The bytes `member` holds, as ranges: false when they take more than
// ByteRanges holds.
template <class Member>
bool ranges_of(Member member, bool stay, ByteRanges *out) {
  *out = ByteRanges();
  out->stay = stay;
  for (int b = 0; b < 256;) {
    if (!member(b)) {
      ++b;
      continue;
    }
    int last = b;
    while (last + 1 < 256 && member(last + 1)) ++last;
    if (!out->add(static_cast<uint8_t>(b), static_cast<uint8_t>(last))) return false;
    b = last + 1;
  }
  return true;
}

// A looping state that stays on this many bytes or more is a body (of a
// string, of a comment), whose runs are long.
constexpr int kMinBodyBytes = 128;

// The ranges of the bytes on which `state` loops, or of those that leave
// it, whichever fit; false for a state with no such loop or too many ranges.
bool loop_ranges(const Dfa &dfa, int32_t state, ByteRanges *out) {
  const auto stays = [&](int b) {
    return dfa.next[static_cast<size_t>(state * dfa.classes + dfa.byte_class[b])] == state;
  };
  // Most states (those inside keywords) loop on no class at all.
  bool any = false;
  for (int32_t c = 0; c < dfa.classes && !any; ++c)
    any = dfa.next[static_cast<size_t>(state * dfa.classes + c)] == state;
  if (!any) return false;
  // Runs over a few bytes (names, blanks) are short in code, and walked
  // faster than a vector is set up: only bodies, which stay on most bytes,
  // are skipped.
  int staying = 0;
  for (int b = 0; b < 256; ++b) staying += stays(b);
  return staying >= kMinBodyBytes &&
         (ranges_of(stays, true, out) || ranges_of([&](int b) { return !stays(b); }, false, out));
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
    max_code = std::max(max_code, row[dfa.classes]);
  }
  run_at.assign(table.size(), 0);
  ByteRanges ranges;
  for (int32_t st = 1; st < dfa.states; ++st) {
    if (!loop_ranges(dfa, st, &ranges)) continue;
    runs.push_back(ranges);
    const auto row = static_cast<size_t>(st * stride);
    run_at[row] = static_cast<uint16_t>(runs.size());
    for (int32_t c = 0; c < dfa.classes; ++c)
      if (dfa.next[static_cast<size_t>(st * dfa.classes + c)] == st)
        table[row + static_cast<size_t>(c)] =
            static_cast<int32_t>(static_cast<uint32_t>(table[row + static_cast<size_t>(c)]) | kLoopFlag);
  }
}

bool compile_rule_dfa(std::string_view text, Dfa *dfa, std::vector<uint16_t> *codes) {
  const size_t eol = text.find('\n');
  const std::vector<std::string_view> list = split_items(text.substr(0, eol), ',');
  const std::vector<std::string_view> patterns = eol == std::string_view::npos
                                                     ? std::vector<std::string_view>()
                                                     : pattern_lines(text.substr(eol + 1));
  // The list is name,code pairs: one pattern line each.
  if (list.empty() || list.size() % 2 != 0 || patterns.size() != list.size() / 2) return false;
  codes->assign(patterns.size(), 0);
  for (size_t k = 0; k < codes->size(); ++k)
    if (!parse_code(list[2 * k + 1], &(*codes)[k])) return false;
  return build_dfa(patterns, dfa) == DfaStatus::ok;
}

std::shared_ptr<const LexTables> compile_rule_set(std::string_view text) {
  Dfa dfa;
  std::vector<uint16_t> codes;
  if (!compile_rule_dfa(text, &dfa, &codes)) return nullptr;
  return std::make_shared<const LexTables>(dfa, codes);
}

}  // namespace kiv
