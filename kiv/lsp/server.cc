#include "lsp/server.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "common/kiv_version.h"
#include "common/reasons.h"
#include "lsp/analysis.h"
#include "lsp/formatting.h"
#include "lsp/framing.h"
#include "lsp/json_text.h"
#include "project/path_settings.h"
#include "project/torn_file.h"
#include "text/thread_environment.h"

namespace {

using json = nlohmann::json;

// JSON-RPC and protocol error codes.
enum ErrorCode {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kServerNotInitialized = -32002,
  kRequestFailed = -32803,
  kRequestCancelled = -32800,
};

struct RpcError {
  int code;
  std::string message;
};

// A text in a message: the client's, kept byte for byte (invalid UTF-8 is
// refused by the parser before it gets here).
std::string serialized(const json &j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The path of a file: URI, percent escapes decoded; empty for other schemes.
std::string path_of(const std::string &uri) {
  const std::string scheme = "file://";
  if (uri.rfind(scheme, 0) != 0) return {};
  std::string path;
  for (size_t i = scheme.size(); i < uri.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      path += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

bool ends_with(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A position's line and character: whole numbers. The JSON library would
// cut a fraction off, and give what it pleases for a number beyond 64 bits.
Position position_json(const json &p) {
  const json &line = p.at("line"), &character = p.at("character");
  if (!line.is_number_integer() || !character.is_number_integer())
    throw RpcError{kInvalidParams, "position non entiere"};
  return {line.get<int64_t>(), character.get<int64_t>()};
}

// The byte offsets of a protocol range in `doc`.
std::pair<size_t, size_t> offsets_of(const Document &doc, Encoding e, const json &range) {
  size_t from = 0, to = 0;
  if (!doc.offset_of(position_json(range.at("start")), e, &from) ||
      !doc.offset_of(position_json(range.at("end")), e, &to) || to < from)
    throw RpcError{kInvalidParams, "intervalle hors du document"};
  return {from, to};
}

// The JSON of a message body, or a discarded value when it is not JSON.
json parsed_message(const std::string &body) {
  json m;
  if (!read_json(body, &m)) return json(json::value_t::discarded);
  return m;
}

// Whether `id` is one a request may have: a number without a fraction, or
// a string.
bool is_request_id(const json &id) { return id.is_number_integer() || id.is_string(); }

json error_json(const json &id, int code, const std::string &message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace

Server::Server() = default;

bool Server::holds_document_of(uint64_t bytes) const {
  return std::any_of(documents_.begin(), documents_.end(),
                     [&](const auto &d) { return d.second.doc.text().size() >= bytes; });
}

void Server::send(const json &message) { outbox_.push_back(serialized(message)); }

void Server::show_error(const std::string &text) {
  send({{"jsonrpc", "2.0"},
        {"method", "window/showMessage"},
        {"params", {{"type", 1}, {"message", "kiv lsp: " + text}}}});
}

void Server::refuse_message(std::string_view head, uint64_t size, const std::string &why) {
  const std::string text = "message de " + std::to_string(size) + " octets ignore" + why;
  json id;
  if (request_id_in(head, &id) && is_request_id(id))
    send(error_json(id, kRequestFailed, text));
  else
    show_error(text);
}

void Server::handle(std::vector<std::string> bodies) {
  std::vector<json> messages;
  std::set<std::string> cancelled;  // request ids, as JSON text
  for (std::string &body : bodies) {
    json m;
    try {
      m = parsed_message(body);
    } catch (const std::bad_alloc &) {
      // A message too large for the memory left is dropped, and told; the
      // server goes on with the next.
      const size_t size = body.size();
      body.resize(std::min<size_t>(size, kSkippedHead));
      refuse_message(body, size, ": " + reason_of(ENOMEM));
      std::string().swap(body);
      continue;
    }
    std::string().swap(body);
    // Only an id that a request can have names one: any other is never
    // written out, however deep it nests.
    if (m.is_object() && m.value("method", json()) == "$/cancelRequest" && m.contains("params") &&
        m["params"].is_object() && m["params"].contains("id") && is_request_id(m["params"]["id"]))
      cancelled.insert(m["params"]["id"].dump());
    messages.push_back(std::move(m));
  }
  for (json &m : messages) {
    if (exited_) break;
    if (m.is_discarded())
      send(error_json(nullptr, kParseError, "JSON invalide"));
    else
      dispatch(m, cancelled);
  }
}

void Server::dispatch(json &m, const std::set<std::string> &cancelled) {
  const bool has_id = m.is_object() && m.contains("id") && is_request_id(m["id"]);
  const json id = has_id ? m["id"] : json(nullptr);
  if (!m.is_object() || m.value("jsonrpc", json()) != "2.0" || !m.contains("method") ||
      !m["method"].is_string() || (m.contains("id") && !has_id)) {
    // Answers to requests of ours are not expected: the server sends none.
    if (m.is_object() && m.contains("id") && (m.contains("result") || m.contains("error"))) return;
    send(error_json(id, kInvalidRequest, "requete invalide"));
    return;
  }
  const std::string method = m["method"].get<std::string>();
  json no_params = json::object();
  json &params = m.contains("params") && !m["params"].is_null() ? m["params"] : no_params;
  if (!has_id) {
    try {
      notification(method, params);
    } catch (const json::exception &e) {
      show_error(method + ": parametres invalides: " + e.what());
    } catch (const RpcError &e) {
      show_error(method + ": " + e.message);
    } catch (const std::bad_alloc &) {
      show_error(method + ": " + reason_of(ENOMEM));
    }
    return;
  }
  if (cancelled.count(id.dump())) {
    send(error_json(id, kRequestCancelled, "requete annulee"));
    return;
  }
  try {
    std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":";
    request(method, params, &answer);
    answer += '}';
    outbox_.push_back(std::move(answer));
  } catch (const RpcError &e) {
    send(error_json(id, e.code, e.message));
  } catch (const json::exception &e) {
    send(error_json(id, kInvalidParams, std::string("parametres invalides: ") + e.what()));
  } catch (const std::bad_alloc &) {
    send(error_json(id, kRequestFailed, reason_of(ENOMEM)));
  }
}

void Server::request(const std::string &method, const json &params, std::string *out) {
  if (method == "initialize") {
    if (initialized_) throw RpcError{kInvalidRequest, "deja initialise"};
    *out += serialized(initialize(params));
    return;
  }
  if (!initialized_) throw RpcError{kServerNotInitialized, "serveur non initialise"};
  if (shut_down_) throw RpcError{kInvalidRequest, "serveur arrete"};
  if (method == "shutdown") {
    shut_down_ = true;
    *out += "null";
    return;
  }
  if (!params.is_object()) throw RpcError{kInvalidParams, "parametres invalides"};
  if (method == "textDocument/formatting")
    formatting(params, out);
  else if (method == "textDocument/rangeFormatting")
    range_formatting(params, json::array({params.at("range")}), out);
  else if (method == "textDocument/rangesFormatting")
    range_formatting(params, params.at("ranges"), out);
  else if (method == "textDocument/onTypeFormatting")
    on_type_formatting(params, out);
  else if (method == "textDocument/diagnostic")
    *out += serialized(pull_diagnostics(params));
  else if (method == "textDocument/semanticTokens/full")
    semantic_tokens(params, false, out);
  else if (method == "textDocument/semanticTokens/range")
    semantic_tokens(params, true, out);
  else if (method == "textDocument/foldingRange")
    *out += serialized(folding_ranges(params));
  else if (method == "textDocument/documentSymbol")
    *out += serialized(document_symbols(params));
  else
    throw RpcError{kMethodNotFound, "methode inconnue: " + method};
}

void Server::notification(const std::string &method, json &params) {
  if (method == "exit") {
    exited_ = true;
    return;
  }
  if (!initialized_ || shut_down_) return;
  if (!params.is_object()) throw RpcError{kInvalidParams, "parametres invalides"};
  if (method == "textDocument/didOpen") did_open(params);
  if (method == "textDocument/didChange") did_change(params);
  if (method == "textDocument/didClose") did_close(params);
}

json Server::initialize(const json &params) {
  if (!params.is_object()) throw RpcError{kInvalidParams, "parametres invalides"};
  const json capabilities = params.value("capabilities", json::object());
  const json general =
      capabilities.is_object() ? capabilities.value("general", json::object()) : json::object();
  const json offered =
      general.is_object() ? general.value("positionEncodings", json::array()) : json::array();
  if (!offered.is_array()) throw RpcError{kInvalidParams, "positionEncodings n'est pas une liste"};
  encoding_ = std::find(offered.begin(), offered.end(), "utf-8") != offered.end() ? Encoding::utf8
                                                                                  : Encoding::utf16;
  const json options = params.value("initializationOptions", json::object());
  aligned_ = options.is_object() && options.value("aligned", json(false)) == true;
  lexer_ = std::make_unique<SourceLexer>();
  if (!lexer_->ok()) throw RpcError{kRequestFailed, "le jeu de regles \"kivlex\" ne se charge pas"};
  initialized_ = true;
  std::vector<std::string> types = token_type_legend();
  return {
      {"capabilities",
       {{"positionEncoding", encoding_ == Encoding::utf8 ? "utf-8" : "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"documentFormattingProvider", true},
        {"documentRangeFormattingProvider", {{"rangesSupport", true}}},
        {"documentOnTypeFormattingProvider", {{"firstTriggerCharacter", "\n"}}},
        {"diagnosticProvider", {{"interFileDependencies", false}, {"workspaceDiagnostics", false}}},
        {"semanticTokensProvider",
         {{"legend", {{"tokenTypes", types}, {"tokenModifiers", json::array()}}},
          {"full", true},
          {"range", true}}},
        {"foldingRangeProvider", true},
        {"documentSymbolProvider", true}}},
      {"serverInfo", {{"name", "kiv lsp"}, {"version", KIV_VERSION}}}};
}

void Server::did_open(json &params) {
  json &item = params.at("textDocument");
  const std::string uri = item.at("uri").get<std::string>();
  std::string &text = item.at("text").get_ref<std::string &>();
  const std::string language = item.value("languageId", "");
  auto old = documents_.find(uri);
  const uint64_t kept = open_bytes_ - (old == documents_.end() ? 0 : old->second.doc.text().size());
  if (kept + text.size() > kMaxOpenBytes) {
    if (old != documents_.end()) documents_.erase(old);
    open_bytes_ = kept;
    stale_.erase(uri);
    throw RpcError{kRequestFailed, uri + ": les documents ouverts depassent " +
                                       std::to_string(kMaxOpenBytes >> 20) + " Mio ; non suivi"};
  }
  const std::string path = path_of(uri);
  const bool rules = language == "kivrules" || ends_with(path.empty() ? uri : path, ".rules");
  open_bytes_ = kept + text.size();
  Open &o =
      documents_.insert_or_assign(uri, Open{Document(text), path, rules, true, {}, {}, {}, {}})
          .first->second;
  std::string().swap(text);  // the message's copy goes before the document is read
  if (!rules) read_settings(o);
  // The editor may have loaded what a cut rewrite left: it is shown as such,
  // and never formatted as if it were whole.
  if (!path.empty()) o.torn = torn_file_reason(path);
  // Diagnostics of a document just opened are not held back.
  stale_.erase(uri);
  publish(uri, diagnostics(o));
}

void Server::did_change(json &params) {
  const std::string uri = params.at("textDocument").at("uri").get<std::string>();
  auto it = documents_.find(uri);
  if (it == documents_.end()) throw RpcError{kInvalidParams, uri + ": document non ouvert"};
  Open &o = it->second;
  json &changes = params.at("contentChanges");
  if (!changes.is_array()) throw RpcError{kInvalidParams, "contentChanges n'est pas une liste"};
  stale_.insert(uri);
  ++changes_;
  std::string lost;  // why a change could not be applied
  for (json &c : changes) {
    const size_t size = o.doc.text().size();
    try {
      std::string &text = c.at("text").get_ref<std::string &>();
      if (!c.contains("range")) {
        if (open_bytes_ - size + text.size() > kMaxOpenBytes)
          throw RpcError{kRequestFailed, "documents ouverts trop grands"};
        o.doc = Document(text);
        std::string().swap(text);
        o.in_sync = true;
      } else if (o.in_sync) {
        const auto [from, to] = offsets_of(o.doc, encoding_, c.at("range"));
        if (open_bytes_ - (to - from) + text.size() > kMaxOpenBytes)
          throw RpcError{kRequestFailed, "documents ouverts trop grands"};
        o.doc.replace(from, to, text);
      }
    } catch (const RpcError &e) {
      // Edits after a lost one would land in the wrong places: the
      // document answers nothing until the client sends it whole.
      o.in_sync = false;
      lost = e.message;
    } catch (const std::exception &e) {
      o.in_sync = false;
      lost = e.what();
    }
    open_bytes_ = open_bytes_ - size + o.doc.text().size();
  }
  if (!lost.empty())
    throw RpcError{kRequestFailed,
                   uri + ": modification perdue (" + lost + ") ; document a rouvrir"};
}

void Server::did_close(const json &params) {
  const std::string uri = params.at("textDocument").at("uri").get<std::string>();
  auto it = documents_.find(uri);
  if (it == documents_.end()) return;
  open_bytes_ -= it->second.doc.text().size();
  documents_.erase(it);
  stale_.erase(uri);
  publish(uri, json::array());
}

Server::Open &Server::document(const json &params) {
  const std::string uri = params.at("textDocument").at("uri").get<std::string>();
  auto it = documents_.find(uri);
  if (it == documents_.end()) throw RpcError{kInvalidParams, uri + ": document non ouvert"};
  if (!it->second.in_sync)
    throw RpcError{kRequestFailed, uri + ": document desynchronise ; a rouvrir"};
  return it->second;
}

void Server::read_settings(Open &o) {
  o.settings_read = std::chrono::steady_clock::now();
  o.settings_error.clear();
  IgnoreRules rules({});
  std::vector<IgnoreRules::Error> faults;
  if (path_settings(rules, o.path, PathRole::alone, aligned_, &o.settings, &faults)) return;
  o.settings_error = faults.empty() ? o.path + ": " + reason_of(ENOMEM)
                                    : faults.front().path + ": " + faults.front().reason;
}

void Server::check_formattable(Open &o, bool reread) {
  if (reread && std::chrono::steady_clock::now() - o.settings_read > kSettingsLifetime)
    read_settings(o);
  // As kiv fmt, a document whose settings cannot be read, or whose file a
  // cut rewrite may have torn, is not formatted.
  if (!o.torn.empty()) throw RpcError{kRequestFailed, o.path + ": " + o.torn};
  if (!o.settings_error.empty()) throw RpcError{kRequestFailed, o.settings_error};
}

void Server::format_document(Open &o, bool reread, Record *out) {
  check_formattable(o, reread);
  if (const int error = formatted_document(o.doc, o.settings, out); error != 0)
    throw RpcError{kRequestFailed, reason_of(error)};
}

json Server::range_json(const Document &doc, size_t from, size_t to) const {
  const Position a = doc.position_of(from, encoding_), b = doc.position_of(to, encoding_);
  return {{"start", {{"line", a.line}, {"character", a.character}}},
          {"end", {{"line", b.line}, {"character", b.character}}}};
}

void Server::edits_text(const Document &doc, const std::vector<TextEdit> &edits,
                        std::string *text) const {
  // The most an edit takes as text beside its new text (its range, a comma
  // and its closing brace): the whole list, and the closing brace of the
  // reply after it, fit the room reserved here, so that the answer grows
  // once and a huge new text is never copied as it grows.
  constexpr size_t kRangeText = 160;
  size_t size = 3 + edits.size() * (kRangeText + 1);
  for (const TextEdit &e : edits) size += json_string_size(e.text);
  std::string &out = *text;
  out.reserve(out.size() + size);
  const size_t start = out.size();
  out += '[';
  for (const TextEdit &e : edits) {
    const Position a = doc.position_of(e.from, encoding_), b = doc.position_of(e.to, encoding_);
    char range[kRangeText];
    const int n = std::snprintf(range, sizeof range,
                                "%s{\"range\":{\"start\":{\"line\":%lld,\"character\":%lld},"
                                "\"end\":{\"line\":%lld,\"character\":%lld}},\"newText\":",
                                out.size() > start + 1 ? "," : "", static_cast<long long>(a.line),
                                static_cast<long long>(a.character), static_cast<long long>(b.line),
                                static_cast<long long>(b.character));
    out.append(range, static_cast<size_t>(n));
    append_json_string(e.text, &out);
    out += '}';
  }
  out += ']';
}

void Server::formatting(const json &params, std::string *out) {
  Open &o = document(params);
  if (o.rules) return void(*out += "[]");
  Record after(thread_environment());
  format_document(o, true, &after);
  edits_text(o.doc, minimal_edits(o.doc.text(), after.view()), out);
}

void Server::range_formatting(const json &params, const json &ranges, std::string *out) {
  Open &o = document(params);
  if (!ranges.is_array()) throw RpcError{kInvalidParams, "ranges n'est pas une liste"};
  if (o.rules) return void(*out += "[]");
  const std::string_view text = o.doc.text();
  std::vector<bool> lines;
  for (const json &r : ranges) {
    auto [from, to] = offsets_of(o.doc, encoding_, r);
    // A range that ends at the start of a line does not touch that line.
    const Position end = position_json(r.at("end"));
    if (to > from && end.character == 0 && end.line > position_json(r.at("start")).line) --to;
    const size_t first = feed_line_of(text, from), last = feed_line_of(text, to);
    if (lines.size() <= last) lines.resize(last + 1);
    std::fill(lines.begin() + static_cast<ptrdiff_t>(first),
              lines.begin() + static_cast<ptrdiff_t>(last) + 1, true);
  }
  Record after(thread_environment());
  format_document(o, false, &after);
  edits_text(o.doc, line_edits(text, after.view(), lines), out);
}

void Server::on_type_formatting(const json &params, std::string *out) {
  Open &o = document(params);
  const Position p = position_json(params.at("position"));
  if (params.at("ch").get<std::string>() != "\n" || o.rules || p.line < 1 ||
      static_cast<size_t>(p.line) >= o.doc.line_count())
    return void(*out += "[]");
  const std::string_view text = o.doc.text();
  const size_t line = static_cast<size_t>(p.line);
  const size_t start = o.doc.line_start(line), end = o.doc.line_end(line);
  const size_t finished = feed_line_of(text, o.doc.line_start(line - 1));
  const size_t current = feed_line_of(text, start);
  std::vector<bool> lines(current + 1);
  lines[finished] = true;
  const std::string_view content = o.doc.line_text(line);
  const bool blank = content.find_first_not_of(" \t") == std::string_view::npos;
  // What the edits' texts are parts of.
  Record formatted(thread_environment());
  std::string indentation;
  std::vector<TextEdit> edits;
  if (!blank || finished == current) {
    lines[current] = true;
    format_document(o, false, &formatted);
    edits = line_edits(text, formatted.view(), lines);
  } else {
    // The new line is blank: it gets the indentation of a plain line there,
    // as the formatter gives it a word standing alone.
    check_formattable(o, false);
    const std::string probe =
        std::string(text.substr(0, start)).append("x").append(text.substr(end));
    Document probe_doc(probe);
    if (const int error = formatted_document(probe_doc, o.settings, &formatted); error != 0)
      throw RpcError{kRequestFailed, reason_of(error)};
    const std::string_view after = formatted.view();
    edits = line_edits(text, after, lines);
    size_t feed_start = 0;
    for (size_t n = 0; n < current && feed_start != std::string::npos; ++n) {
      feed_start = after.find('\n', feed_start);
      if (feed_start != std::string::npos) ++feed_start;
    }
    const size_t indent =
        feed_start == std::string::npos ? 0 : after.find_first_not_of(' ', feed_start) - feed_start;
    indentation.assign(indent, ' ');
    if (indentation != content) edits.push_back({start, end, indentation});
  }
  edits_text(o.doc, edits, out);
}

json Server::diagnostics(const Open &o) {
  const std::vector<Problem> problems =
      o.rules ? rule_problems(o.doc.text()) : source_problems(o.doc.text(), *lexer_);
  json items = json::array();
  if (!o.torn.empty())
    items.push_back({{"range", range_json(o.doc, 0, 0)},
                     {"severity", 1},
                     {"source", "kiv"},
                     {"message", o.torn}});
  for (const Problem &p : problems)
    items.push_back({{"range", range_json(o.doc, p.where.from, p.where.to)},
                     {"severity", p.severity},
                     {"source", "kiv"},
                     {"message", p.message}});
  return items;
}

void Server::publish(const std::string &uri, const json &items) {
  send({{"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", uri}, {"diagnostics", items}}}});
}

void Server::publish_due_diagnostics() {
  for (const std::string &uri : stale_) {
    auto it = documents_.find(uri);
    if (it == documents_.end() || !it->second.in_sync) continue;
    try {
      publish(uri, diagnostics(it->second));
    } catch (const std::bad_alloc &) {
      show_error(uri + ": " + reason_of(ENOMEM));
    }
  }
  stale_.clear();
}

json Server::pull_diagnostics(const json &params) {
  return {{"kind", "full"}, {"items", diagnostics(document(params))}};
}

void Server::semantic_tokens(const json &params, bool range, std::string *out) {
  Open &o = document(params);
  if (o.rules) return void(*out += R"({"data":[]})");
  size_t first = 0, last = o.doc.line_count();
  if (range) {
    auto [from, to] = offsets_of(o.doc, encoding_, params.at("range"));
    first = static_cast<size_t>(o.doc.position_of(from, encoding_).line);
    last = static_cast<size_t>(o.doc.position_of(to, encoding_).line) + 1;
  }
  *out += R"({"data":[)";
  for (uint32_t n : ::semantic_tokens(o.doc, encoding_, *lexer_, first, last)) {
    *out += std::to_string(n);
    *out += ',';
  }
  if (out->back() == ',') out->pop_back();
  *out += "]}";
}

json Server::folding_ranges(const json &params) {
  Open &o = document(params);
  json out = json::array();
  if (o.rules) return out;
  for (const Fold &f : folds(o.doc.text(), *lexer_)) {
    const int64_t first = o.doc.position_of(f.first, encoding_).line;
    int64_t last = o.doc.position_of(f.last, encoding_).line;
    if (!f.comment) --last;  // the closer stays in sight
    if (last <= first) continue;
    json range = {{"startLine", first}, {"endLine", last}};
    if (f.comment) range["kind"] = "comment";
    out.push_back(std::move(range));
  }
  return out;
}

json Server::document_symbols(const json &params) {
  Open &o = document(params);
  json out = json::array();
  if (o.rules) return out;
  auto to_json = [&](auto &self, const Symbol &s) -> json {
    json children = json::array();
    for (const Symbol &c : s.children) children.push_back(self(self, c));
    return {{"name", s.name},
            {"kind", s.kind},
            {"range", range_json(o.doc, s.range.from, s.range.to)},
            {"selectionRange", range_json(o.doc, s.selection.from, s.selection.to)},
            {"children", std::move(children)}};
  };
  for (const Symbol &s : symbols(o.doc.text(), *lexer_)) out.push_back(to_json(to_json, s));
  return out;
}
