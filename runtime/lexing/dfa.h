// Compiled patterns to one minimized DFA over byte classes.
//
// Compiled pattern form (one pattern per line of a rule set's text), in
// postfix order and made only of printable ASCII without '"' and '\', so
// that a rule set's text can stand inside a C string literal as it is:
//   [llhh...]  a byte set: one or more ranges, each two lower-case hex bytes
//   .          the last two items matched one after the other
//   |          either of the last two items
//   * + ?      the last item repeated 0 or more times, 1 or more, 0 or 1
#ifndef KIV_DFA_H
#define KIV_DFA_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace kiv {

// More DFA states than this, before minimization, is a pattern too complex.
constexpr int32_t kMaxDfaStates = 4000;

struct Dfa {
  uint8_t byte_class[256] = {};
  int32_t classes = 0;
  int32_t states = 0;  // state 0 is the dead state
  int32_t start = 0;
  std::vector<int32_t> next;    // next[state * classes + class]
  std::vector<int32_t> accept;  // per state: the earliest pattern matched, or -1
};

enum class DfaStatus { ok, bad_form, too_many_states };

// Builds the DFA of the patterns, earlier ones taking priority.
DfaStatus build_dfa(const std::vector<std::string_view> &patterns, Dfa *out);

}  // namespace kiv

#endif
