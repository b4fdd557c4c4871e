#include "common/translation.h"

#include <string>
#include <string_view>

// Apart from the catalog's calls: a build that reaches the catalog another
// way keeps this one.
std::string translated_with(const char *format, std::initializer_list<std::string_view> arguments) {
  const std::string_view text = translated(format);
  std::string out;
  auto next = arguments.begin();
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%' || at + 1 == text.size()) {
      out += text[at];
    } else if (text[at + 1] == '%') {
      out += '%';
      ++at;
    } else if (text[at + 1] == 's' && next != arguments.end()) {
      out += *next++;
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::optional<MessageLanguage> language_of_tag(std::string_view tag) {
  std::string language(tag.substr(0, tag.find_first_of("-_")));
  // A language tag's case means nothing: "EN-GB" is "en-GB".
  for (char &c : language)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (language == "en") return MessageLanguage::english;
  if (language == "fr") return MessageLanguage::french;
  return std::nullopt;
}
