// The language of kiv's messages. French is the voice the messages are
// written in, and the one kiv speaks unless the program asks for the
// user's: then a message is looked up in the catalog of the text domain
// "kiv" (English alone today) and shown as written where it has none. This
// header is the only way from a message to its translation: the text room
// reaches the catalog through it and nothing else, so that a build without
// the C library's catalogs supplies these calls its own way.
#ifndef KIV_COMMON_TRANSLATION_H
#define KIV_COMMON_TRANSLATION_H

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// `message`, a French message as written in the sources, in the language
// chosen for the process; `message` itself (not a copy) when that is French
// or the catalog has no entry for it. The text returned lives as long as
// the process.
const char *translated(const char *message);

// translated(format) with each "%s" of it replaced, in order, by the next
// of `arguments` ("%%" stands for "%"): a message whose words and names
// the languages place differently.
std::string translated_with(const char *format, std::initializer_list<std::string_view> arguments);

// Marks a message kept in a table and translated where it is shown, for
// the tools that gather the catalog's entries from the sources.
constexpr const char *message_id(const char *message) { return message; }

// From here on, messages follow the language the user's locale gives, as
// the C library's catalogs resolve it: LANGUAGE first (not under the plain
// C locale), then LC_ALL, LC_MESSAGES and LANG. The catalog is looked for
// beside the running program, in the folder its installation puts it.
// Called once by the program, before any thread is started.
void translate_from_locale();

// The language a client asked for, over the locale's: called by the
// language server when it is told one, before any other thread is
// started. Has no effect unless translate_from_locale ran.
enum class MessageLanguage { french, english };
void translate_into(MessageLanguage language);

// The language of a language tag, "en" or "fr" with or without a region
// ("en-US", "fr_FR"); none for any other.
std::optional<MessageLanguage> language_of_tag(std::string_view tag);

#endif
