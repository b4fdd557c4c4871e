#include "text/rule_diagnostics.h"

#include <cstdio>
#include <new>

#include "common/translation.h"
#include "lexgen/rule_file.h"
#include "text/thread_environment.h"

namespace {

// The rule parser's messages by status (docs/rule-language.md), as it
// writes them, "%s" where it puts a name or a number. The parse result
// stays French, as kivlex and libkiv's hosts read it: kiv translates the
// message where it shows it.
struct ParseMessage {
  int status;
  const char *format;
};

constexpr ParseMessage kParseMessages[] = {
    {1, message_id("caractere inattendu '%s'")},
    {2, message_id("litteral non termine")},
    {3, message_id("ensemble non termine")},
    {4, message_id("intervalle inverse")},
    {5, message_id("nom de classe attendu")},
    {6, message_id("code attendu apres le nom de classe")},
    {7, message_id("code invalide (de 1 a 65535)")},
    {8, message_id("classe '%s' deja definie")},
    {9, message_id("code %s deja utilise")},
    {10, message_id("motif attendu")},
    {10, message_id("motif attendu au lieu de '%s'")},
    {11, message_id("le motif accepte le texte vide")},
    {11, message_id("litteral vide")},
    {12, message_id("motif trop complexe (plus de %s etats)")},
    {12, message_id("motif trop complexe (plus de %s groupes imbriques)")},
    {12, message_id("motif trop long (plus de %s octets ou ensembles)")},
    {12, message_id("ligne trop longue (%s octets ou plus)")},
    {13, message_id("parenthese fermante attendue")},
    {14, message_id("sequence d'echappement invalide")},
    {15, message_id("ensemble vide")},
};

// `message` in the language of kiv's messages: the format of its status
// that it fills, translated with what it put in the "%s"; a message of no
// known form as it is.
std::string translated_parse_message(int status, const std::string &message) {
  for (const ParseMessage &m : kParseMessages) {
    if (m.status != status) continue;
    const std::string_view format = m.format;
    const size_t hole = format.find("%s");
    if (hole == std::string_view::npos) {
      if (message == format) return translated(m.format);
      continue;
    }
    const std::string_view before = format.substr(0, hole), after = format.substr(hole + 2);
    if (message.size() >= before.size() + after.size() && message.starts_with(before) &&
        message.ends_with(after))
      return translated_with(m.format,
                             {std::string_view(message).substr(
                                 before.size(), message.size() - before.size() - after.size())});
  }
  return message;
}

}  // namespace

RuleError rule_error_of(std::string_view result, int status) {
  RuleError e;
  const std::string last(result.substr(result.rfind('\n') + 1));
  int consumed = 0;
  if (std::sscanf(last.c_str(), "ligne %d, colonne %d: %n", &e.line, &e.column, &consumed) < 2 ||
      consumed == 0) {
    e.line = e.column = 0;
    e.message = last;
  } else {
    e.message = last.substr(static_cast<size_t>(consumed));
  }
  e.message = translated_parse_message(status, e.message);
  return e;
}

std::string rule_text(std::string_view source) {
  std::string text(source);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::erase(text, '\r');
  return text;
}

std::optional<RuleError> first_rule_error(std::string_view source) {
  RuleFile rf(kLongestRuleLine);
  const std::string parsed_text = rule_text(source);
  if (dynLet(thread_environment(), rf.source(), parsed_text.data(),
             static_cast<int32_t>(parsed_text.size())) != 0)
    throw std::bad_alloc();
  const RuleFile::Step step = rf.parse();
  if (step == RuleFile::Step::out_of_memory) throw std::bad_alloc();
  if (step != RuleFile::Step::done || rf.parse_status() == 0) return std::nullopt;
  return rule_error_of(rf.result(), rf.parse_status());
}
