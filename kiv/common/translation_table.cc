// translated() for a build without the C library's catalogs (the
// playground's module): the English catalog as a table made of po/en.po at
// build time, and the language its caller chooses.
#include <string_view>
#include <unordered_map>

#include "common/translation.h"

namespace {

struct Entry {
  const char *message, *translation;
};

constexpr Entry kEnglish[] = {
#include "catalog_table.inc"
};

bool translating = false;  // English chosen

const char *english(const char *message) {
  // Built on the first English message, for the life of the module.
  static const std::unordered_map<std::string_view, const char *> table = [] {
    std::unordered_map<std::string_view, const char *> t;
    for (const Entry &e : kEnglish) t.emplace(e.message, e.translation);
    return t;
  }();
  const auto found = table.find(message);
  return found == table.end() ? message : found->second;
}

}  // namespace

const char *translated(const char *message) {
  if (!translating || message[0] == '\0') return message;
  return english(message);
}

// The module speaks French until its caller chooses English; it has no
// locale to read, so translate_from_locale has no place in it.
void translate_into(MessageLanguage language) {
  translating = language == MessageLanguage::english;
}
