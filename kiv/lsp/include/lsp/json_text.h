// JSON text read into values and strings written as JSON, each string held
// once: the library's own parser keeps every byte of a string twice more
// while it reads it, a cost of several times a huge document's text.
#ifndef KIV_LSP_JSON_TEXT_H
#define KIV_LSP_JSON_TEXT_H

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The value of `text`, as nlohmann::json::parse gives it (RFC 8259: valid
// UTF-8 only, paired surrogates, a later duplicate key replacing an earlier
// one, an integer that fits none of the integer types read as a double),
// each string allocated once at its size. False, and *value untouched,
// when `text` is not JSON. Throws std::bad_alloc.
bool read_json(std::string_view text, nlohmann::json *value);

// The value of the first "id" member of the object that `head`, the first
// bytes of a JSON text, starts, when they hold it whole. False when they
// do not: the text need not be valid past the id, nor whole.
bool request_id_in(std::string_view head, nlohmann::json *id);

// The length of `s` written as a JSON string by append_json_string, quotes
// included; 0 when it is not valid UTF-8, which gets replacements.
size_t json_string_size(std::string_view s);

// `s` as a JSON string, quoted, appended to *out in one step of growth:
// the bytes that nlohmann::json::dump writes for it with invalid UTF-8
// replaced.
void append_json_string(std::string_view s, std::string *out);

#endif
