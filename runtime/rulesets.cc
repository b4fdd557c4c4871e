// The environment and the rule sets it can load by name: those the host
// registered, then those compiled into the library.
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "dyn_internal.h"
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

// Marks an environment that init_env made ready, so that a second call
// keeps what the first one set up.
constexpr int64_t kReady = 0x4b49562d454e5631;  // "KIV-ENV1"

// Host registrations: a name mapped to a text, or to nothing to hide it.
using Registry = std::map<std::string, std::optional<std::string>>;

Registry *registry_of(struct env *e) {
  if (e == nullptr || e->reserved[0] != kReady) return nullptr;
  return static_cast<Registry *>(e->rulesets);
}

// The text registered or built in under `name`; false when it is unknown.
bool find_rule_set(struct env *e, const char *name, std::string_view *text) {
  if (Registry *r = registry_of(e)) {
    auto it = r->find(name);
    if (it != r->end()) {
      if (!it->second) return false;
      *text = *it->second;
      return true;
    }
  }
  for (const BuiltinRuleSet &b : kBuiltins) {
    if (std::strcmp(b.name, name) == 0) {
      *text = b.text;
      return true;
    }
  }
  return false;
}

bool parse_code(std::string_view s, uint16_t *code) {
  if (s.empty() || s.size() > 5) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *code = static_cast<uint16_t>(v);
  return true;
}

// Compiles a rule set's text: the class list on line 1, then one compiled
// pattern per class.
Lexer *compile_rule_set(std::string_view text) {
  size_t eol = text.find('\n');
  std::string_view list = text.substr(0, eol);
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  std::vector<uint16_t> codes;
  std::vector<std::string_view> patterns;
  for (size_t at = 0; !list.empty() && at <= list.size();) {
    size_t comma = list.find(',', at);
    size_t comma2 = comma == std::string_view::npos ? comma : list.find(',', comma + 1);
    uint16_t code;
    std::string_view code_text = comma == std::string_view::npos
                                     ? std::string_view()
                                     : list.substr(comma + 1, comma2 - comma - 1);
    size_t line_end = rest.find('\n');
    if (!parse_code(code_text, &code) || rest.empty()) return nullptr;
    codes.push_back(code);
    patterns.push_back(rest.substr(0, line_end));
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
    if (comma2 == std::string_view::npos) break;
    at = comma2 + 1;
  }
  Dfa dfa;
  if (patterns.empty() || !rest.empty() || build_dfa(patterns, &dfa) != DfaStatus::ok) return nullptr;
  return new (std::nothrow) Lexer(dfa, std::move(codes));
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

int32_t init_env(struct env *e) {
  if (e->reserved[0] == kReady) return 0;
  e->rulesets = nullptr;
  e->reserved[0] = kReady;
  e->reserved[1] = e->reserved[2] = 0;
  return 0;
}

int32_t ajouter_regles_lex(struct env *e, const char *name, const char *text) {
  if (e == nullptr || name == nullptr || e->reserved[0] != kReady) return -1;
  Registry *r = registry_of(e);
  if (r == nullptr) {
    r = new (std::nothrow) Registry();
    if (r == nullptr) return -1;
    e->rulesets = r;
  }
  (*r)[name] = text ? std::optional<std::string>(text) : std::nullopt;
  return 0;
}

int32_t retirer_regles_lex(struct env *e, const char *name) {
  Registry *r = registry_of(e);
  return r != nullptr && name != nullptr && r->erase(name) == 1 ? 0 : -1;
}

int32_t lire_regles_lex(struct env *e, dyn *rules, const char *name) {
  std::string_view text;
  if (name == nullptr || !find_rule_set(e, name, &text)) return 1;
  DynExt *x = ext_of(rules);
  Lexer *lx = compile_rule_set(text);
  if (x == nullptr || lx == nullptr || !assign(rules, text.data(), static_cast<int64_t>(text.size()))) {
    delete lx;
    assign(rules, "", 0);
    if (x != nullptr) {
      delete x->lexer;
      x->lexer = nullptr;
    }
    return 2;
  }
  delete x->lexer;
  x->lexer = lx;
  return 0;
}

}  // extern "C"
