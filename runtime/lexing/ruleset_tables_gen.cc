// Writes, at build time, from the texts of rulesets.gen.inc (the one
// source):
// - TABLES: the minimized DFAs of the built-in rule sets as C++ arrays, so
//   that loading one builds scan tables from them instead of compiling its
//   text: a process that formats one small file spent most of its time
//   there;
// - SCANNERS: each built-in set's scan as code, a label per DFA state, which
//   lexes faster than the table walk it stands in for.
// usage: ruleset_tables_gen TABLES SCANNERS
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dfa.h"
#include "lex_tables.h"

namespace {

struct BuiltinRuleSet {
  const char *name;
  const char *text;
};

const BuiltinRuleSet kBuiltins[] = {
#include "rulesets.gen.inc"
};

// `values` as the initializer of a C++ array named `name`, of element type
// `type`, twenty values a line.
template <class T>
std::string array_text(const char *type, const std::string &name, const std::vector<T> &values) {
  std::string out = "const " + std::string(type) + " " + name + "[] = {";
  for (size_t k = 0; k < values.size(); ++k)
    out += (k % 20 == 0 ? "\n    " : " ") + std::to_string(values[k]) + ",";
  return out + "\n};\n";
}

// The code that leaves a state for `target` after reading a byte: the
// state's own accept noted first when the target accepts nothing, so that
// a scan failing further on falls back to it. `accept` is the leaving
// state's class code (0: none). A state that accepts and dies ends the
// token one byte back: the scan is `near`, and no overrun is possible.
std::string leave(const kiv::Dfa &dfa, int32_t accept, int32_t target) {
  std::string note;
  const bool target_accepts = target != 0 && dfa.accept[static_cast<size_t>(target)] >= 0;
  if (accept != 0 && !target_accepts) note = "e = i - 1; c = " + std::to_string(accept) + "; ";
  if (target == 0) return note + "goto " + (accept != 0 ? "near;" : "dead;");
  return note + "goto s" + std::to_string(target) + ";";
}

// The switch on the byte at i (read, then passed) that moves `state` on:
// the bytes of each target as case ranges, the target of the most bytes as
// the default. With `end_label`, byte 0 is a case of its own which first
// asks whether it is the NUL after the line (read one past its end): there
// the scan goes back to the end and on to `end_label`. Every other byte is
// then read without a test of the end. With `past_loop`, the state's own
// bytes were passed before (a loop over a table) and take no case. With
// `every_byte`, each byte has its case, so that the switch is a table of
// 256 entries that needs no test of its bounds.
std::string transitions(const kiv::Dfa &dfa, int32_t state, int32_t accept,
                        const std::string &end_label, bool past_loop = false,
                        bool every_byte = false) {
  const auto target_of = [&](int b) {
    return dfa.next[static_cast<size_t>(state * dfa.classes + dfa.byte_class[b])];
  };
  const auto taken = [&](int32_t target) { return !past_loop || target != state; };
  std::map<int32_t, int> bytes_to;
  for (int b = 0; b < 256; ++b)
    if (taken(target_of(b))) ++bytes_to[target_of(b)];
  int32_t fallback = bytes_to.empty() ? state : bytes_to.begin()->first;
  for (const auto &[target, count] : bytes_to)
    if (count > bytes_to[fallback]) fallback = target;
  std::map<int32_t, std::string> cases;
  const int first = end_label.empty() ? 0 : 1;
  for (int b = first; b < 256;) {
    const int32_t target = target_of(b);
    int last = b;
    while (last + 1 < 256 && target_of(last + 1) == target) ++last;
    if ((target != fallback || every_byte) && taken(target))
      cases[target] += "      case " + std::to_string(b) +
                       (last > b ? " ... " + std::to_string(last) : std::string()) + ":\n";
    b = last + 1;
  }
  std::string out = "    switch (bytes[i++]) {\n";
  if (!end_label.empty())
    out += "      case 0:\n        if (kNulAfterLine && i > n) {\n          --i;\n          goto " +
           end_label + ";\n        }\n        " + leave(dfa, accept, target_of(0)) + "\n";
  for (const auto &[target, labels] : cases)
    out += labels + "        " + leave(dfa, accept, target) + "\n";
  if (every_byte) return out + "      default:\n        __builtin_unreachable();\n    }\n";
  return out + "      default:\n        " + leave(dfa, accept, fallback) + "\n    }\n";
}

// Built-in set `index` scanned as code: a function with the contract of
// the table walk it stands in for (Lexer's FastScan), each state a label.
// The last accept is kept in e and c only on the way into a state that
// accepts nothing; a state that accepts and stops is its own last accept,
// and leaves by `near`, where the scan cannot have overrun: only the exits
// of the states that accept nothing (`dead`, `far`) measure the overrun.
// A state that accepts and that every byte leaves for the dead state (a
// token of one fixed text, such as a bracket) ends the scan without reading
// the byte after it: the scan then stops at the token's end. With
// kNulAfterLine the byte after the line is a NUL that may be read, and
// the end of the line is tested only on a NUL.
std::string scanner_text(size_t index, const char *name, const kiv::Dfa &dfa,
                         const std::vector<uint16_t> &codes) {
  const kiv::LexTables tables(dfa, codes);
  const auto accept_of = [&](int32_t state) {
    return tables.table[static_cast<size_t>(state * tables.stride + tables.stride - 1)];
  };
  const auto only_dead_after = [&](int32_t state) {
    for (int32_t c = 0; c < dfa.classes; ++c)
      if (dfa.next[static_cast<size_t>(state * dfa.classes + c)] != 0) return false;
    return true;
  };
  std::string out = "// The built-in rule set \"" + std::string(name) + "\".\n";
  out += "struct CompiledScan" + std::to_string(index) + " {\n";
  // The bytes a state stays on, as a table, for the states whose bytes
  // are more than one range (blanks, identifier characters), which the
  // switch would test one by one: a loop reads a byte and its entry per
  // step.
  std::string body;
  const auto stays = [&](int32_t state, int b) {
    return dfa.next[static_cast<size_t>(state * dfa.classes + dfa.byte_class[b])] == state;
  };
  const auto stay_ranges = [&](int32_t state) {
    int ranges = 0;
    for (int b = 0; b < 256; ++b) ranges += stays(state, b) && (b == 0 || !stays(state, b - 1));
    return ranges;
  };
  // Inlined into the lexer's loop, where the token's end and code stay in
  // registers.
  body +=
      "  template <bool kNulAfterLine>\n"
      "  [[gnu::always_inline]] static bool scan(\n"
      "      const LexTables &lx, const uint8_t *bytes, int64_t pos, int64_t n, int64_t readable,\n"
      "      int64_t *end, int32_t *code, int64_t *stop, int32_t *last_state) {\n"
      "    (void)lx;\n"
      "    (void)readable;\n"
      "    int64_t i = pos, e = pos + 1;\n"
      "    int32_t c = 0;\n";
  // The first byte, which lies before the end: from the start state, whose
  // own accept does not count for a token of no byte. A blank, the
  // commonest first byte of a token in source text, is tested before the
  // table: a test the processor predicts from the tokens before it, where
  // the table's one jump mispredicts at each change of kind.
  const int32_t after_blank = dfa.next[static_cast<size_t>(
      dfa.start * dfa.classes + dfa.byte_class[static_cast<uint8_t>(' ')])];
  body +=
      "    if (bytes[i] == ' ') {\n      ++i;\n      " + leave(dfa, 0, after_blank) + "\n    }\n";
  body += transitions(dfa, dfa.start, 0, "", false, true);
  // A label for each state a scan can enter (an unused label does not
  // compile): those the start state leads to, and on.
  std::vector<bool> entered(static_cast<size_t>(dfa.states));
  std::vector<int32_t> from = {dfa.start};
  while (!from.empty()) {
    const int32_t state = from.back();
    from.pop_back();
    for (int32_t c = 0; c < dfa.classes; ++c) {
      const int32_t target = dfa.next[static_cast<size_t>(state * dfa.classes + c)];
      if (!entered[static_cast<size_t>(target)]) {
        entered[static_cast<size_t>(target)] = true;
        if (target != 0) from.push_back(target);
      }
    }
  }
  for (int32_t state = 1; state < dfa.states; ++state) {
    if (!entered[static_cast<size_t>(state)]) continue;
    const int32_t accept = accept_of(state);
    const std::string label = "s" + std::to_string(state), end_label = label + "_end",
                      row = std::to_string(state * tables.stride);
    body += "  " + label + ":\n";
    if (accept != 0 && only_dead_after(state)) {
      body += "    e = i;\n    c = " + std::to_string(accept) + ";\n    goto near;\n";
      continue;
    }
    if (const uint16_t run = tables.run_at[static_cast<size_t>(state * tables.stride)]; run != 0) {
      // The run stops at the end of the line, whatever byte lies past it.
      body += "    i = run_end(lx.runs[" + std::to_string(run - 1) + "], bytes, i, n, readable);\n";
      body += "    if (i == n) goto " + end_label + ";\n";
      body += transitions(dfa, state, accept, "");
    } else if (stay_ranges(state) > 1) {
      const std::string table = "kStays" + std::to_string(state);
      std::vector<int> entries(256);
      for (int b = 0; b < 256; ++b) entries[static_cast<size_t>(b)] = stays(state, b);
      out += "  static constexpr " + array_text("uint8_t", table, entries);
      // A NUL the state does not stay on ends the loop at the end of the
      // line too.
      const std::string at_end = stays(state, 0) ? "i < n" : "(kNulAfterLine || i < n)";
      body += "    while (" + at_end + " && " + table + "[bytes[i]]) ++i;\n";
      if (stays(state, 0)) {
        body += "    if (i == n) goto " + end_label + ";\n";
        body += transitions(dfa, state, accept, "", true);
      } else {
        body += "    if (!kNulAfterLine && i == n) goto " + end_label + ";\n";
        body += transitions(dfa, state, accept, end_label, true);
      }
    } else {
      body += "    if (!kNulAfterLine && i == n) goto " + end_label + ";\n";
      body += transitions(dfa, state, accept, end_label);
    }
    body += "  " + end_label + ":\n";
    if (accept != 0)
      body += "    e = i;\n    c = " + std::to_string(accept) + ";\n    goto near;\n";
    else
      body += "    *last_state = " + row + ";\n    goto far;\n";
  }
  out += body;
  // An unused label does not compile either.
  const auto used = [&](const char *label) {
    return body.find("goto " + std::string(label) + ";") != std::string::npos;
  };
  if (used("dead")) out += "  dead:\n    *last_state = 0;\n";
  if (used("dead") || used("far"))
    out +=
        "  far:\n    *end = e;\n    *code = c;\n    *stop = i;\n"
        "    return i - e >= kRememberOverrun;\n";
  if (used("near")) out += "  near:\n    *end = e;\n    *code = c;\n    return false;\n";
  return out + "  }\n};\n";
}

bool write_file(const char *path, const std::string &text) {
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE *f = std::fopen(tmp.c_str(), "w");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (f != nullptr && std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path) != 0) {
    std::perror(path);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TABLES SCANNERS\n", argv[0]);
    return 2;
  }
  const std::string made =
      "/* Made at build time by ruleset_tables_gen from rulesets.gen.inc. */\n";
  std::string out = made, scanners = made, scanner_list;
  std::string list = "const PrecompiledRuleSet kPrecompiled[] = {\n";
  for (size_t i = 0; i < sizeof kBuiltins / sizeof kBuiltins[0]; ++i) {
    kiv::Dfa dfa;
    std::vector<uint16_t> codes;
    if (!kiv::compile_rule_dfa(kBuiltins[i].text, &dfa, &codes)) {
      std::fprintf(stderr, "%s: the built-in rule set %s does not compile\n", argv[0],
                   kBuiltins[i].name);
      return 1;
    }
    scanners += scanner_text(i, kBuiltins[i].name, dfa, codes);
    scanner_list += (i > 0 ? ", CompiledScan" : "CompiledScan") + std::to_string(i);
    const std::string prefix = "k" + std::to_string(i);
    out += array_text("uint8_t", prefix + "ByteClass",
                      std::vector<int>(dfa.byte_class, dfa.byte_class + 256));
    out += array_text("int32_t", prefix + "Next", dfa.next);
    out += array_text("int32_t", prefix + "Accept", dfa.accept);
    out += array_text("uint16_t", prefix + "Codes", codes);
    list += "    {" + prefix + "ByteClass, " + std::to_string(dfa.classes) + ", " +
            std::to_string(dfa.states) + ", " + std::to_string(dfa.start) + ", " + prefix +
            "Next, " + prefix + "Accept, " + prefix + "Codes, " + std::to_string(codes.size()) +
            "},\n";
  }
  out += list + "};\n";
  scanners += "using CompiledScans = std::tuple<" + scanner_list + ">;\n";
  return write_file(argv[1], out) && write_file(argv[2], scanners) ? 0 : 1;
}
