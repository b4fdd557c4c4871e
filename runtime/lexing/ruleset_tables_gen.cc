// Writes the minimized DFAs of the built-in rule sets as C++ arrays, at
// build time, so that loading one builds scan tables from them instead of
// compiling its text: a process that formats one small file spent most of
// its time there. The texts are those of rulesets.gen.inc, the one source.
// usage: ruleset_tables_gen OUTPUT
#include <cstdio>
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

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::string out = "/* Made at build time by ruleset_tables_gen from rulesets.gen.inc. */\n";
  std::string list = "const PrecompiledRuleSet kPrecompiled[] = {\n";
  for (size_t i = 0; i < sizeof kBuiltins / sizeof kBuiltins[0]; ++i) {
    kiv::Dfa dfa;
    std::vector<uint16_t> codes;
    if (!kiv::compile_rule_dfa(kBuiltins[i].text, &dfa, &codes)) {
      std::fprintf(stderr, "%s: the built-in rule set %s does not compile\n", argv[0],
                   kBuiltins[i].name);
      return 1;
    }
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
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE *f = std::fopen(tmp.c_str(), "w");
  bool ok = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = (f != nullptr && std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
