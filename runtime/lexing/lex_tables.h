// A compiled rule set's scan tables, and their compilation from a rule
// set's text.
#ifndef KIV_LEX_TABLES_H
#define KIV_LEX_TABLES_H

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "byte_runs.h"
#include "dfa.h"

namespace kiv {

// A compiled rule set, laid out for the scan: a row per DFA state of
// `stride` entries, the next state's row offset for each byte class, then
// the class code of the pattern the state accepts (0: none; codes start
// at 1). Row 0 is the dead state. Immutable once built, so that loads of
// one rule set can share it.
struct LexTables {
  uint8_t byte_class[256] = {};
  int32_t stride = 0;
  int32_t start = 0;
  std::vector<int32_t> table;
  // The bodies of strings and comments: states that loop on themselves
  // over most bytes, as ranges that fit in ByteRanges. Each transition by
  // which such a state stays on itself carries kLoopFlag, so that a scan
  // skips the rest of the run at once at no cost to other bytes; every
  // reader of `table` masks it (next_state). run_at gives, by row offset,
  // 1 + the index of the state's ranges in `runs`, or 0.
  static constexpr uint32_t kLoopFlag = uint32_t{1} << 31;
  std::vector<uint16_t> run_at;
  std::vector<ByteRanges> runs;
  // The built-in rule set whose scanner, compiled from these same tables
  // at build time, the lexer runs in place of the table walk; -1 for none
  // (a set compiled at run time).
  int32_t compiled_scanner = -1;
  // The largest class code a token can have (0 for a byte no class
  // matches).
  int32_t max_code = 0;

  // The row offset of the state after `state` reads byte b.
  int32_t next_state(int32_t state, uint8_t b) const {
    return static_cast<int32_t>(static_cast<uint32_t>(table[static_cast<size_t>(state + byte_class[b])]) &
                                ~kLoopFlag);
  }

  // `codes`: the class code of each pattern, 1 to 65535.
  LexTables(const Dfa &dfa, const std::vector<uint16_t> &codes);
};

// The minimized DFA of a rule set's text (the class list, then one compiled
// pattern per class) and the class code of each pattern; false when the
// text does not compile.
bool compile_rule_dfa(std::string_view text, Dfa *dfa, std::vector<uint16_t> *codes);

// Compiles a rule set's text into scan tables; null when it does not
// compile. Throws std::bad_alloc when memory
// runs out, so that no cache keeps a failure that was only for the moment.
std::shared_ptr<const LexTables> compile_rule_set(std::string_view text);

}  // namespace kiv

#endif
