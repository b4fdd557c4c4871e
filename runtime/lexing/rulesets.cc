// The rule sets an environment can load by name: those the host
// registered, then those compiled into the library.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "dyn_storage.h"
#include "environment.h"
#include "lexer.h"

namespace kiv {
namespace {

struct BuiltinRuleSet {
  const char *name;
  const char *text;
};

// The compiled texts of the built-in rule sets, as kivlex prints them.
const BuiltinRuleSet kBuiltins[] = {
#include "rulesets.gen.inc"
};

// The minimized DFA of each built-in rule set, in the order of kBuiltins,
// written at build time from the same texts by ruleset_tables_gen.
struct PrecompiledRuleSet {
  const uint8_t *byte_class;
  int32_t classes, states, start;
  const int32_t *next, *accept;
  const uint16_t *codes;
  size_t code_count;
};
#include "rulesets.tables.gen.inc"
static_assert(sizeof kPrecompiled / sizeof kPrecompiled[0] == sizeof kBuiltins / sizeof kBuiltins[0]);

// What an environment holds once the host registers a rule set: the
// registrations (a name mapped to a text, or to nothing to hide it) and the
// tables compiled from them so far. Made on the first registration and
// released when the last one is removed.
struct RuleSetRegistry {
  std::map<std::string, std::optional<std::string>> registered;
  std::map<std::string, std::shared_ptr<const LexTables>> compiled;
};

RuleSetRegistry *registry_of(struct env *e) {
  if (!env_ready(e)) return nullptr;
  return static_cast<RuleSetRegistry *>(e->rulesets);
}

// The tables of a built-in rule set, made once per process from its
// precompiled DFA: the texts never change, and environments on several
// threads may ask at once. A
// mutex rather than std::call_once: an allocation failure thrown out of
// the compilation must not cross the C library's pthread_once, whose
// unwinding loads libgcc_s at that moment and aborts when memory is short.
std::shared_ptr<const LexTables> builtin_tables(size_t index) {
  constexpr size_t count = sizeof kBuiltins / sizeof kBuiltins[0];
  static std::mutex lock;
  static std::shared_ptr<const LexTables> tables[count];
  std::lock_guard<std::mutex> hold(lock);
  if (tables[index] == nullptr) {
    const PrecompiledRuleSet &p = kPrecompiled[index];
    Dfa dfa;
    std::copy(p.byte_class, p.byte_class + 256, dfa.byte_class);
    dfa.classes = p.classes;
    dfa.states = p.states;
    dfa.start = p.start;
    dfa.next.assign(p.next, p.next + static_cast<size_t>(p.states) * static_cast<size_t>(p.classes));
    dfa.accept.assign(p.accept, p.accept + p.states);
    auto made =
        std::make_shared<LexTables>(dfa, std::vector<uint16_t>(p.codes, p.codes + p.code_count));
    made->compiled_scanner = static_cast<int32_t>(index);
    tables[index] = std::move(made);
  }
  return tables[index];
}

// The text and compiled tables of the rule set named `name`: the host's
// registration, else the built-in set. False when the name is unknown;
// the tables are null when the text does not compile.
bool find_rule_set(RuleSetRegistry *registry, const char *name, std::string_view *text,
                   std::shared_ptr<const LexTables> *tables) {
  if (registry != nullptr) {
    auto it = registry->registered.find(name);
    if (it != registry->registered.end()) {
      if (!it->second) return false;
      *text = *it->second;
      std::shared_ptr<const LexTables> &cached = registry->compiled[name];
      if (cached == nullptr) cached = compile_rule_set(*text);
      *tables = cached;
      return true;
    }
  }
  for (size_t i = 0; i < sizeof kBuiltins / sizeof kBuiltins[0]; ++i) {
    if (std::strcmp(kBuiltins[i].name, name) == 0) {
      *text = kBuiltins[i].text;
      *tables = builtin_tables(i);
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

int32_t ajouter_regles_lex(struct env *e, const char *name, const char *text) {
  return guarded(-1, [&]() -> int32_t {
    if (name == nullptr || !env_ready(e)) return -1;
    if (e->rulesets == nullptr) e->rulesets = new RuleSetRegistry();
    RuleSetRegistry *registry = registry_of(e);
    registry->registered[name] = text ? std::optional<std::string>(text) : std::nullopt;
    registry->compiled.erase(name);
    return 0;
  });
}

int32_t retirer_regles_lex(struct env *e, const char *name) {
  RuleSetRegistry *registry = registry_of(e);
  if (registry == nullptr || name == nullptr || registry->registered.erase(name) != 1) return -1;
  registry->compiled.erase(name);
  if (registry->registered.empty()) {
    delete registry;
    e->rulesets = nullptr;
  }
  return 0;
}

int32_t lire_regles_lex(struct env *e, dyn *rules, const char *name) {
  return guarded(2, [&]() -> int32_t {
    std::string_view text;
    std::shared_ptr<const LexTables> tables;
    if (name == nullptr || !find_rule_set(registry_of(e), name, &text, &tables)) return 1;
    Lexer *lexer = attach_lexer(rules);
    bool loaded = lexer != nullptr && tables != nullptr &&
                  assign(rules, text.data(), static_cast<int64_t>(text.size()));
    if (!loaded) {
      // What cannot be loaded leaves an empty record that lexes nothing.
      assign(rules, "", 0);
      if (lexer != nullptr) lexer->tables = nullptr;
      return 2;
    }
    lexer->tables = std::move(tables);
    return 0;
  });
}

}  // extern "C"
