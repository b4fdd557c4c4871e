/*
 * Converts between the protocol's JSON and the server's structures, and finds the file that a URI
 * names. Small results become json values that serialized() turns into text, while lists that can
 * be huge, text edits and semantic tokens, are written straight into the reply's string. A
 * successful reply is response_head(), then the result's text, then a closing brace that the
 * caller adds. The parsers throw ResponseError for the shapes they check themselves and let json's
 * own exceptions out for the rest, such as a missing field, so a caller has to catch both.
 */
#include "lsp/protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "common/translation.h"
#include "lsp/json_text.h"

using json = nlohmann::json;

bool is_request_id(const json &id) { return id.is_number_integer() || id.is_string(); }

// Text that is not valid UTF-8 has its bad bytes replaced instead of making dump() throw, so a
// message quoting a broken document can still be sent.
std::string serialized(const json &message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

json error_response(const json &id, const ResponseError &error) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"error", {{"code", error.code}, {"message", error.message}}}};
}

// The object is left open so that a large result can be appended in place: id 7 gives
// {"jsonrpc":"2.0","id":7,"result": and the caller adds the value and the last brace.
std::string response_head(const json &id) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":";
}

json notification_message(const std::string &method, json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

void from_json(const json &j, Position &p) {
  const json &line = j.at("line"), &character = j.at("character");
  // get<int64_t>() would cut 1.5 to 1 without a word, hence the check. Negative numbers pass here;
  // whether the position lies in the document is for the code that uses it to decide.
  if (!line.is_number_integer() || !character.is_number_integer())
    throw ResponseError{kInvalidParams, translated("position non entiere")};
  p = {line.get<int64_t>(), character.get<int64_t>()};
}

void to_json(json &j, const Position &p) { j = {{"line", p.line}, {"character", p.character}}; }

void to_json(json &j, const Range &r) { j = {{"start", r.start}, {"end", r.end}}; }

void from_json(const json &j, TextDocumentIdentifier &d) { d.uri = j.at("uri").get<std::string>(); }

// Moves the text out of `j` instead of copying it, as it may be a whole large document; the caller
// must not read that field again. A text that is no string makes get_ref() throw.
void take_from_json(json &j, TextDocumentItem &item) {
  item.uri = j.at("uri").get<std::string>();
  item.text = std::move(j.at("text").get_ref<std::string &>());
  item.language_id = j.value("languageId", "");
}

void to_json(json &j, const Diagnostic &d) {
  j = {{"range", d.range},
       {"severity", static_cast<int>(d.severity)},
       {"source", d.source},
       {"message", d.message}};
}

void to_json(json &j, const PublishDiagnosticsParams &p) {
  j = {{"uri", p.uri}, {"diagnostics", p.diagnostics}};
}

void to_json(json &j, const FullDocumentDiagnosticReport &r) {
  j = {{"kind", "full"}, {"items", r.items}};
}

void to_json(json &j, const ShowMessageParams &p) {
  j = {{"type", static_cast<int>(p.type)}, {"message", p.message}};
}

void to_json(json &j, const FoldingRange &f) {
  j = {{"startLine", f.start_line}, {"endLine", f.end_line}};
  if (f.comment) j["kind"] = "comment";
}

void to_json(json &j, const DocumentSymbol &s) {
  j = {{"name", s.name},
       {"kind", static_cast<int>(s.kind)},
       {"range", s.range},
       {"selectionRange", s.selection_range},
       {"children", s.children}};
}

// value() throws on anything but an object, so the type is tested before each step down. Missing
// capabilities fall back to UTF-16, but a positionEncodings that is present and no list is an
// error.
void from_json(const json &j, InitializeParams &p) {
  if (!j.is_object()) throw ResponseError{kInvalidParams, translated("parametres invalides")};
  const json capabilities = j.value("capabilities", json::object());
  const json general =
      capabilities.is_object() ? capabilities.value("general", json::object()) : json::object();
  const json offered =
      general.is_object() ? general.value("positionEncodings", json::array()) : json::array();
  if (!offered.is_array())
    throw ResponseError{kInvalidParams, translated("positionEncodings n'est pas une liste")};
  p.utf8_offered = std::find(offered.begin(), offered.end(), "utf-8") != offered.end();
  const json options = j.value("initializationOptions", json::object());
  // The default is a json value, so an "aligned" of another type is compared, not converted: 1 or
  // "true" counts as false and throws nothing.
  p.aligned = options.is_object() && options.value("aligned", json(false)) == true;
  const json locale = j.value("locale", json());
  p.language = language_of_tag(locale.is_string() ? locale.get<std::string>() : "");
  // Every level may be missing or of another type: only a true delta asks.
  json at = capabilities;
  // With "full": true instead of an object, `at` is true after the fourth key, then null at
  // "delta" because a boolean has no fields, so deltas are not asked for.
  for (const char *key : {"textDocument", "semanticTokens", "requests", "full", "delta"})
    at = at.is_object() ? at.value(key, json()) : json();
  p.token_deltas = at == true;
}

// A "change" of 2 announces incremental changes, which did_change() applies by range. The encoding
// told here must be the one the server then counts characters in, or positions drift on lines that
// are not ASCII.
void to_json(json &j, const InitializeResult &r) {
  j = {
      {"capabilities",
       {{"positionEncoding", r.position_encoding == Encoding::utf8 ? "utf-8" : "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"documentFormattingProvider", true},
        {"documentRangeFormattingProvider", {{"rangesSupport", true}}},
        {"documentOnTypeFormattingProvider", {{"firstTriggerCharacter", "\n"}}},
        {"diagnosticProvider", {{"interFileDependencies", false}, {"workspaceDiagnostics", false}}},
        {"semanticTokensProvider",
         {{"legend", {{"tokenTypes", r.token_types}, {"tokenModifiers", json::array()}}},
          {"full", {{"delta", true}}},
          {"range", true}}},
        {"foldingRangeProvider", true},
        {"documentSymbolProvider", true}}},
      {"serverInfo", {{"name", r.name}, {"version", r.version}}}};
}

namespace {

// `text` with its percent escapes decoded; a % that starts none stays.
std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: the % of "100%.kiv" or of a final "%4" is kept as it
    // is.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // "%C3" gives 12 * 16 + 3 = 195, one raw byte. Decoded output is not scanned again, so
      // "%2541" gives "%41", not "A".
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// Three outcomes: a path for a file of this machine, a host alone for a file of another one, or
// both empty when the URI names no file that can be used.
FilePath path_of(const std::string &uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string::npos || lowercase(uri.substr(0, colon)) != "file") return {};
  std::string_view rest = std::string_view(uri).substr(colon + 1);
  // The query and fragment are cut before decoding, so that an escaped ? or # stays part of the
  // name: "/a%3Fb" becomes "/a?b".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = std::min(rest.find('/'), rest.size());
    const std::string host = percent_decoded(rest.substr(0, slash));
    if (!host.empty() && lowercase(host) != "localhost") return {{}, host};
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return {};
  std::string path = percent_decoded(rest);
  // A NUL would end the path that the system is given where the URI goes
  // on, and name another file.
  if (path.find('\0') != std::string::npos) return {};
  return {std::move(path), {}};
}

void append_text_edits(const std::vector<TextEdit> &edits, std::string *text) {
  // The most an edit takes as text beside its new text (its range, a comma
  // and its closing brace): the whole list, and the closing brace of the
  // reply after it, fit the room reserved here, so that the answer grows
  // once and a huge new text is never copied as it grows.
  constexpr size_t kRangeText = 160;
  size_t size = 3 + edits.size() * (kRangeText + 1);
  for (const TextEdit &edit : edits) size += json_string_size(edit.new_text);
  std::string &out = *text;
  out.reserve(out.size() + size);
  // The text already holds the head of the reply, so whether a comma is needed is judged from
  // where this list starts, not from an empty string.
  const size_t start = out.size();
  out += '[';
  for (const TextEdit &edit : edits) {
    const Position &a = edit.range.start, &b = edit.range.end;
    char range[kRangeText];
    // The fixed text is 82 characters with the comma, and four numbers that are not negative take
    // at most 19 digits each: 158, which leaves room for the final NUL.
    const int n = std::snprintf(range, sizeof range,
                                "%s{\"range\":{\"start\":{\"line\":%lld,\"character\":%lld},"
                                "\"end\":{\"line\":%lld,\"character\":%lld}},\"newText\":",
                                out.size() > start + 1 ? "," : "", static_cast<long long>(a.line),
                                static_cast<long long>(a.character), static_cast<long long>(b.line),
                                static_cast<long long>(b.character));
    out.append(range, static_cast<size_t>(n));
    append_json_string(edit.new_text, &out);
    out += '}';
  }
  out += ']';
}

namespace {

// `data` as the items of a JSON list, appended to *out.
void append_numbers(const std::vector<uint32_t> &data, std::string *out) {
  for (uint32_t n : data) {
    *out += std::to_string(n);
    *out += ',';
  }
  // With no data the last character is the bracket the caller has just written, and it stays. *out
  // must therefore not be empty on entry.
  if (out->back() == ',') out->pop_back();
}

}  // namespace

void append_semantic_tokens(const std::vector<uint32_t> &data, std::string_view result_id,
                            std::string *out) {
  *out += '{';
  if (!result_id.empty()) {
    *out += R"("resultId":)";
    append_json_string(result_id, out);
    *out += ',';
  }
  *out += R"("data":[)";
  append_numbers(data, out);
  *out += "]}";
}

// At most one edit: `deleted` numbers from index `start` of the earlier data give way to `data`.
// Deleting 5 at 10 with nothing new writes start 10, deleteCount 5 and an empty data; when nothing
// changed, the list of edits itself is empty.
void append_semantic_tokens_delta(std::string_view result_id, size_t start, size_t deleted,
                                  const std::vector<uint32_t> &data, std::string *out) {
  *out += R"({"resultId":)";
  append_json_string(result_id, out);
  *out += R"(,"edits":[)";
  if (deleted != 0 || !data.empty()) {
    *out += R"({"start":)" + std::to_string(start) + R"(,"deleteCount":)" +
            std::to_string(deleted) + R"(,"data":[)";
    append_numbers(data, out);
    *out += "]}";
  }
  *out += "]}";
}
