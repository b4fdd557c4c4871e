/*
 * Runs a session of the language server over message bodies that are already unframed. handle()
 * parses a whole batch, dispatch() checks each message and sends it through a table to a method
 * that answers a request or applies a notification, and replies leave through send_body(). The
 * methods share the map of open documents, the total of their bytes and the set of those whose
 * diagnostics are due. A change only marks its document as due; the diagnostics go out when
 * publish_due_diagnostics() is called. initialize must succeed before the document methods run,
 * since it sets the position encoding and loads the lexer they use.
 */
#include "lsp/server.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/kiv_version.h"
#include "common/reasons.h"
#include "common/translation.h"
#include "lsp/analysis.h"
#include "lsp/formatting.h"
#include "lsp/framing.h"
#include "lsp/json_text.h"
#include "project/path_settings.h"
#include "project/torn_file.h"
#include "text/thread_environment.h"

namespace {

using json = nlohmann::json;

bool ends_with(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The byte offsets of a protocol range in `doc`.
std::pair<size_t, size_t> offsets_of(const Document &doc, Encoding e, const json &range) {
  size_t from = 0, to = 0;
  // An end before the start is refused too: callers subtract the offsets, which are unsigned, and
  // the difference would wrap to a huge length.
  if (!doc.offset_of(range.at("start").get<Position>(), e, &from) ||
      !doc.offset_of(range.at("end").get<Position>(), e, &to) || to < from)
    throw ResponseError{kInvalidParams, translated("intervalle hors du document")};
  return {from, to};
}

// The JSON of a message body, or a discarded value when it is not JSON.
json parsed_message(const std::string &body) {
  json m;
  // A discarded value differs from a null one: a body that is not JSON is answered as a parse
  // error, while the valid body "null" is an invalid request.
  if (!read_json(body, &m)) return json(json::value_t::discarded);
  return m;
}

}  // namespace

// An entry has either an answer, for requests, or an apply, for notifications. Needs::nothing runs
// in any state, Needs::session wants an initialized session that is not shut down, and
// Needs::object wants params to be an object as well.
const Server::Method Server::kMethods[] = {
    {"initialize", Needs::nothing, &Server::initialize, nullptr},
    {"shutdown", Needs::session, &Server::shut_down, nullptr},
    {"textDocument/formatting", Needs::object, &Server::formatting, nullptr},
    {"textDocument/rangeFormatting", Needs::object, &Server::range_formatting, nullptr},
    {"textDocument/rangesFormatting", Needs::object, &Server::ranges_formatting, nullptr},
    {"textDocument/onTypeFormatting", Needs::object, &Server::on_type_formatting, nullptr},
    {"textDocument/diagnostic", Needs::object, &Server::pull_diagnostics, nullptr},
    {"textDocument/semanticTokens/full", Needs::object, &Server::semantic_tokens_full, nullptr},
    {"textDocument/semanticTokens/range", Needs::object, &Server::semantic_tokens_range, nullptr},
    {"textDocument/foldingRange", Needs::object, &Server::folding_ranges, nullptr},
    {"textDocument/documentSymbol", Needs::object, &Server::document_symbols, nullptr},
    {"exit", Needs::nothing, nullptr, &Server::exit_session},
    {"textDocument/didOpen", Needs::object, nullptr, &Server::did_open},
    {"textDocument/didChange", Needs::object, nullptr, &Server::did_change},
    {"textDocument/didClose", Needs::object, nullptr, &Server::did_close},
};

// The kind has to match as well as the name: "exit" sent with an id finds nothing and is answered
// as an unknown method, and "initialize" sent without one is ignored.
const Server::Method *Server::method_named(const std::string &name, bool request) {
  for (const Method &m : kMethods)
    if (name == m.name && (request ? m.answer != nullptr : m.apply != nullptr)) return &m;
  return nullptr;
}

Server::Server(Output output) : output_(std::move(output)) {}

// Compares the bytes of the text held, so a document refused for its host, kept with an empty
// text, counts as zero.
bool Server::holds_document_of(uint64_t bytes) const {
  return std::any_of(documents_.begin(), documents_.end(),
                     [&](const auto &d) { return d.second.doc.text().size() >= bytes; });
}

void Server::send(const json &message) { send_body(serialized(message)); }

// The first failed write is final: later messages are not handed to the output, and handle() stops
// its batch when it sees the flag.
void Server::send_body(const std::string &body) {
  if (!output_failed_ && !output_(body)) output_failed_ = true;
}

void Server::show_error(const std::string &text) {
  send(notification_message("window/showMessage",
                            ShowMessageParams{MessageType::error, "kiv lsp: " + text}));
}

// `head` may be only the start of the message, while `size` is that of the whole. If a usable id
// is found in the head, the request gets an error reply and its sender does not wait for nothing;
// otherwise the user is shown the text.
void Server::refuse_message(std::string_view head, uint64_t size, const std::string &why) {
  const std::string text =
      translated_with("message de %s octets ignore", {std::to_string(size)}) + why;
  json id;
  if (request_id_in(head, &id) && is_request_id(id))
    send(error_response(id, {kRequestFailed, text}));
  else
    show_error(text);
}

// Two passes, so that a cancellation is known before the request it names is run: a batch holding
// request 5 and then its cancellation answers 5 as cancelled. The set lasts for this batch only,
// so a cancellation that comes in a later one has no effect.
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
      // The size is taken first because the message tells it. Cutting the string needs no new
      // memory, and the head that is left is enough to look for an id.
      body.resize(std::min<size_t>(size, kSkippedHead));
      refuse_message(body, size, ": " + reason_of(ENOMEM));
      std::string().swap(body);
      continue;
    }
    // Swapping with an empty string releases the buffer, where clear() would keep it: the text and
    // the parsed value of the whole batch are not all held together.
    std::string().swap(body);
    // Only an id that a request can have names one: any other is never
    // written out, however deep it nests.
    if (m.is_object() && m.value("method", json()) == "$/cancelRequest" && m.contains("params") &&
        m["params"].is_object() && m["params"].contains("id") && is_request_id(m["params"]["id"]))
      cancelled.insert(m["params"]["id"].dump());
    messages.push_back(std::move(m));
  }
  for (json &m : messages) {
    // Checked before each message, so what follows an exit in the same batch is not run.
    if (exited_ || output_failed_) break;
    if (m.is_discarded())
      send(error_response(nullptr, {kParseError, translated("JSON invalide")}));
    else
      dispatch(m, cancelled);
  }
}

// Sorts a message into an invalid one, a notification or a request. A request gets one reply, a
// result or an error; a notification has none, so its failures are shown to the user instead.
void Server::dispatch(json &m, const std::set<std::string> &cancelled) {
  const bool has_id = m.is_object() && m.contains("id") && is_request_id(m["id"]);
  const json id = has_id ? m["id"] : json(nullptr);
  // The test for an object comes first because value() throws on other types. An id that is
  // present but null, a fraction or a structure makes the message invalid, and the error then
  // carries a null id.
  if (!m.is_object() || m.value("jsonrpc", json()) != "2.0" || !m.contains("method") ||
      !m["method"].is_string() || (m.contains("id") && !has_id)) {
    // Answers to requests of ours are not expected: the server sends none.
    if (m.is_object() && m.contains("id") && (m.contains("result") || m.contains("error"))) return;
    send(error_response(id, {kInvalidRequest, translated("requete invalide")}));
    return;
  }
  const std::string method = m["method"].get<std::string>();
  json no_params = json::object();
  // Missing and null params both become an empty object, so a method that wants an object reports
  // the field it misses, not the absence of params.
  json &params = m.contains("params") && !m["params"].is_null() ? m["params"] : no_params;
  if (!has_id) {
    try {
      notification(method, params);
    } catch (const json::exception &e) {
      show_error(method + ": " + translated_with("parametres invalides: %s", {e.what()}));
    } catch (const ResponseError &e) {
      show_error(method + ": " + e.message);
    } catch (const std::bad_alloc &) {
      show_error(method + ": " + reason_of(ENOMEM));
    }
    return;
  }
  // The ids are compared as JSON text, which keeps the number 1 and the string "1" apart.
  if (cancelled.count(id.dump())) {
    send(error_response(id, {kRequestCancelled, translated("requete annulee")}));
    return;
  }
  try {
    // The result is appended behind the head as it is made. If the method throws halfway, the
    // partial text is destroyed with this block and a whole error reply goes out in its place.
    std::string answer = response_head(id);
    request(method, params, &answer);
    answer += '}';
    send_body(answer);
  } catch (const ResponseError &e) {
    send(error_response(id, e));
  } catch (const json::exception &e) {
    send(error_response(id,
                        {kInvalidParams, translated_with("parametres invalides: %s", {e.what()})}));
  } catch (const std::bad_alloc &) {
    // The unfinished answer has already been freed when this runs, which leaves room for the short
    // error.
    send(error_response(id, {kRequestFailed, reason_of(ENOMEM)}));
  }
}

void Server::request(const std::string &method, const json &params, std::string *out) {
  const Method *m = method_named(method, true);
  // An unknown method is held to the strictest needs, so before initialize it is answered as not
  // initialized, and only in a running session as unknown.
  const Needs needs = m == nullptr ? Needs::object : m->needs;
  if (needs != Needs::nothing) {
    if (!initialized_)
      throw ResponseError{kServerNotInitialized, translated("serveur non initialise")};
    if (shut_down_) throw ResponseError{kInvalidRequest, translated("serveur arrete")};
  }
  if (needs == Needs::object && !params.is_object())
    throw ResponseError{kInvalidParams, translated("parametres invalides")};
  if (m == nullptr)
    throw ResponseError{kMethodNotFound, translated_with("methode inconnue: %s", {method})};
  (this->*m->answer)(params, out);
}

void Server::notification(const std::string &method, json &params) {
  const Method *m = method_named(method, false);
  const Needs needs = m == nullptr ? Needs::object : m->needs;
  // Nothing answers a notification: one that comes before initialize or
  // after shutdown is dropped.
  if (needs != Needs::nothing && (!initialized_ || shut_down_)) return;
  if (needs == Needs::object && !params.is_object())
    throw ResponseError{kInvalidParams, translated("parametres invalides")};
  // An unknown notification is ignored. $/cancelRequest ends here too, its work having been done
  // in handle().
  if (m != nullptr) (this->*m->apply)(params);
}

// Nothing counts as initialized until the lexer has loaded: after a failure the client may send
// initialize again, while a second one after a success is refused.
void Server::initialize(const json &params, std::string *out) {
  if (initialized_) throw ResponseError{kInvalidRequest, translated("deja initialise")};
  const InitializeParams p = params.get<InitializeParams>();
  // The session speaks the client's language from its answer on.
  if (p.language) translate_into(*p.language);
  encoding_ = p.utf8_offered ? Encoding::utf8 : Encoding::utf16;
  aligned_ = p.aligned;
  lexer_ = std::make_unique<SourceLexer>();
  if (!lexer_->ok())
    throw ResponseError{kRequestFailed, translated("le jeu de regles \"kivlex\" ne se charge pas")};
  initialized_ = true;
  *out += serialized(InitializeResult{encoding_, token_type_legend(), "kiv lsp", KIV_VERSION});
}

void Server::shut_down(const json &, std::string *out) {
  // From here on request() refuses the methods that need a session and notification() drops them;
  // exit needs nothing and still gets through.
  shut_down_ = true;
  *out += "null";
}

void Server::exit_session(json &) { exited_ = true; }

// Opening a URI that is already open replaces its document. The outcome is one of three: a
// document of another machine kept without text, one dropped for want of room, or one stored,
// checked and published.
void Server::did_open(json &params) {
  TextDocumentItem item;
  take_from_json(params.at("textDocument"), item);
  auto old = documents_.find(item.uri);
  // The total without the version being replaced: with 10 MiB open, 4 of them under this URI, 6
  // are kept, and a new text of 5 makes 11, not 15.
  const uint64_t kept = open_bytes_ - (old == documents_.end() ? 0 : old->second.doc.text().size());
  const FilePath file = path_of(item.uri);
  if (!file.host.empty()) {
    // Another machine's file is not served as one of this one's: the
    // document is kept without its text, for each request on it to say
    // why, and the client is told once, now.
    open_bytes_ = kept;
    stale_.erase(item.uri);
    const std::string refused =
        item.uri + ": " +
        translated_with("hote '%s' : seuls les fichiers de cette machine sont lus", {file.host});
    documents_.insert_or_assign(item.uri,
                                Open{Document(""), {}, false, true, {}, {}, {}, {}, refused});
    throw ResponseError{kRequestFailed, refused};
  }
  if (kept + item.text.size() > kMaxOpenBytes) {
    // The earlier version goes as well: the client has replaced it, and answers computed from it
    // would not fit what the editor shows. Later requests then find the document not open.
    if (old != documents_.end()) documents_.erase(old);
    open_bytes_ = kept;
    stale_.erase(item.uri);
    throw ResponseError{kRequestFailed,
                        item.uri + ": " +
                            translated_with("les documents ouverts depassent %s Mio ; non suivi",
                                            {std::to_string(kMaxOpenBytes >> 20)})};
  }
  const std::string &path = file.path;
  // The suffix is looked for in the decoded path, which has lost any query, and in the URI itself
  // when there is no path, as for an untitled document.
  const bool rules =
      item.language_id == "kivrules" || ends_with(path.empty() ? item.uri : path, ".rules");
  open_bytes_ = kept + item.text.size();
  Open &o = documents_
                .insert_or_assign(item.uri,
                                  Open{Document(item.text), path, rules, true, {}, {}, {}, {}, {}})
                .first->second;
  std::string().swap(item.text);  // the message's copy goes before the document is read
  // Rules files have no settings read, since the formatting requests answer them with no edits.
  if (!rules) read_settings(o);
  // The editor may have loaded what a cut rewrite left: it is shown as such,
  // and never formatted as if it were whole.
  if (!path.empty()) o.torn = torn_file_reason(path);
  // Diagnostics of a document just opened are not held back.
  stale_.erase(item.uri);
  publish(item.uri, diagnostics(o));
}

// Applies the changes in the order of the list, where each range refers to the text left by the
// change before it.
void Server::did_change(json &params) {
  const std::string uri = params.at("textDocument").get<TextDocumentIdentifier>().uri;
  auto it = documents_.find(uri);
  if (it == documents_.end())
    throw ResponseError{kInvalidParams, uri + ": " + translated("document non ouvert")};
  Open &o = it->second;
  if (!o.refused.empty()) return;  // told at its opening
  json &changes = params.at("contentChanges");
  if (!changes.is_array())
    throw ResponseError{kInvalidParams, translated("contentChanges n'est pas une liste")};
  // Marked before any change is tried; publish_due_diagnostics() skips the document if it ends up
  // out of sync.
  stale_.insert(uri);
  ++changes_;
  std::string lost;  // why a change could not be applied
  for (json &c : changes) {
    const size_t size = o.doc.text().size();
    try {
      std::string &text = c.at("text").get_ref<std::string &>();
      // A change without a range is the whole text, and it brings a document that had lost an edit
      // back in sync.
      if (!c.contains("range")) {
        if (open_bytes_ - size + text.size() > kMaxOpenBytes)
          throw ResponseError{kRequestFailed, translated("documents ouverts trop grands")};
        o.doc = Document(text);
        std::string().swap(text);
        o.in_sync = true;
      } else if (o.in_sync) {
        // Reached only while in sync: after a lost edit, ranged ones are passed over until a whole
        // text comes.
        const auto [from, to] = offsets_of(o.doc, encoding_, c.at("range"));
        if (open_bytes_ - (to - from) + text.size() > kMaxOpenBytes)
          throw ResponseError{kRequestFailed, translated("documents ouverts trop grands")};
        o.doc.replace(from, to, text);
      }
    } catch (const ResponseError &e) {
      // Edits after a lost one would land in the wrong places: the
      // document answers nothing until the client sends it whole.
      o.in_sync = false;
      lost = e.message;
    } catch (const std::exception &e) {
      // A missing field and a failed allocation land here, and count as a lost edit just the same.
      o.in_sync = false;
      lost = e.what();
    }
    // Corrected after each change, whether it was applied or not: with 100 bytes open and 40 in
    // this document, putting 8 bytes in place of 5 gives 100 - 40 + 43 = 103. The next size check
    // relies on it.
    open_bytes_ = open_bytes_ - size + o.doc.text().size();
  }
  // Thrown once the whole list has been gone through, so the total is already right; dispatch()
  // shows it to the user.
  if (!lost.empty())
    throw ResponseError{
        kRequestFailed,
        uri + ": " + translated_with("modification perdue (%s) ; document a rouvrir", {lost})};
}

void Server::did_close(json &params) {
  const std::string uri = params.at("textDocument").get<TextDocumentIdentifier>().uri;
  auto it = documents_.find(uri);
  if (it == documents_.end()) return;
  // Subtracted before the erase, which destroys the text being measured.
  open_bytes_ -= it->second.doc.text().size();
  documents_.erase(it);
  stale_.erase(uri);
  // An empty list clears the diagnostics that the client still shows for this document.
  publish(uri, {});
}

// The way from a request to its document, and the one place that refuses a document not open, of
// another machine or out of sync. The reference points into documents_, so the entry must not be
// erased while it is in use.
Server::Open &Server::document(const json &params) {
  const std::string uri = params.at("textDocument").get<TextDocumentIdentifier>().uri;
  auto it = documents_.find(uri);
  if (it == documents_.end())
    throw ResponseError{kInvalidParams, uri + ": " + translated("document non ouvert")};
  if (!it->second.refused.empty()) throw ResponseError{kRequestFailed, it->second.refused};
  if (!it->second.in_sync)
    throw ResponseError{kRequestFailed,
                        uri + ": " + translated("document desynchronise ; a rouvrir")};
  return it->second;
}

// A failure is kept in settings_error rather than thrown: formatting is refused with it later,
// while symbols, folds and diagnostics still work.
void Server::read_settings(Open &o) {
  // Set even if the reading then fails, so a failure too stands until the lifetime has passed.
  o.settings_read = std::chrono::steady_clock::now();
  o.settings_error.clear();
  IgnoreRules rules({});
  std::vector<IgnoreRules::Error> faults;
  if (path_settings(rules, o.path, PathRole::alone, aligned_, &o.settings, &faults)) return;
  o.settings_error = faults.empty() ? o.path + ": " + reason_of(ENOMEM)
                                    : faults.front().path + ": " + faults.front().reason;
}

// Formatting a whole document rereads settings that have grown too old; formatting ranges or on
// typing passes false and takes them as last read. The mark of a torn file comes from the opening
// and is not looked up again here.
void Server::check_formattable(Open &o, bool reread) {
  if (reread && std::chrono::steady_clock::now() - o.settings_read > kSettingsLifetime)
    read_settings(o);
  // As kiv fmt, a document whose settings cannot be read, or whose file a
  // cut rewrite may have torn, is not formatted.
  if (!o.torn.empty()) throw ResponseError{kRequestFailed, o.path + ": " + o.torn};
  if (!o.settings_error.empty()) throw ResponseError{kRequestFailed, o.settings_error};
}

void Server::format_document(Open &o, bool reread, Record *out) {
  check_formattable(o, reread);
  if (const int error = formatted_document(o.doc, o.settings, out); error != 0)
    throw ResponseError{kRequestFailed, reason_of(error)};
}

// The offsets all refer to `doc` as it stands, as the protocol wants: the edits of one reply do
// not shift one another.
std::vector<TextEdit> Server::text_edits(const Document &doc,
                                         const std::vector<ByteEdit> &edits) const {
  std::vector<TextEdit> changes;
  changes.reserve(edits.size());
  for (const ByteEdit &e : edits) changes.push_back({range_of(doc, e.from, e.to), e.text});
  return changes;
}

Range Server::range_of(const Document &doc, size_t from, size_t to) const {
  return {doc.position_of(from, encoding_), doc.position_of(to, encoding_)};
}

void Server::formatting(const json &params, std::string *out) {
  Open &o = document(params);
  if (o.rules) return append_text_edits({}, out);
  Record after(thread_environment());
  format_document(o, true, &after);
  // The reply holds the differences between the two texts, so a document that is already formatted
  // gets an empty list.
  append_text_edits(text_edits(o.doc, minimal_edits(o.doc.text(), after.view())), out);
}

void Server::range_formatting(const json &params, std::string *out) {
  format_ranges(params, json::array({params.at("range")}), out);
}

void Server::ranges_formatting(const json &params, std::string *out) {
  format_ranges(params, params.at("ranges"), out);
}

// The whole document is formatted, since a line's layout may depend on others; `lines` then says
// which lines may have edits in the reply.
void Server::format_ranges(const json &params, const json &ranges, std::string *out) {
  Open &o = document(params);
  if (!ranges.is_array())
    throw ResponseError{kInvalidParams, translated("ranges n'est pas une liste")};
  if (o.rules) return append_text_edits({}, out);
  const std::string_view text = o.doc.text();
  std::vector<bool> lines;
  for (const json &r : ranges) {
    auto [from, to] = offsets_of(o.doc, encoding_, r);
    // A range that ends at the start of a line does not touch that line.
    const Position end = r.at("end").get<Position>();
    if (to > from && end.character == 0 && end.line > r.at("start").get<Position>().line) --to;
    const size_t first = feed_line_of(text, from), last = feed_line_of(text, to);
    // Grows only as far as the last line touched, the new entries being false; ranges that overlap
    // just set the same flags twice.
    if (lines.size() <= last) lines.resize(last + 1);
    std::fill(lines.begin() + static_cast<ptrdiff_t>(first),
              lines.begin() + static_cast<ptrdiff_t>(last) + 1, true);
  }
  Record after(thread_environment());
  format_document(o, false, &after);
  append_text_edits(text_edits(o.doc, line_edits(text, after.view(), lines)), out);
}

void Server::on_type_formatting(const json &params, std::string *out) {
  Open &o = document(params);
  const Position typed = params.at("position").get<Position>();
  // Only a line end typed changes anything, and only once it makes a line
  // after the first.
  if (params.at("ch").get<std::string>() != "\n" || o.rules || typed.line < 1 ||
      static_cast<size_t>(typed.line) >= o.doc.line_count())
    return append_text_edits({}, out);
  // Checked after the early return, so that typing something that changes nothing does not report
  // unreadable settings. The line is now at least 1 and below the line count, which makes the
  // casts to size_t exact.
  check_formattable(o, false);
  Record formatted(thread_environment());
  std::vector<ByteEdit> edits;
  if (const int error =
          on_type_edits(o.doc, o.settings, static_cast<size_t>(typed.line), &formatted, &edits);
      error != 0)
    throw ResponseError{kRequestFailed, reason_of(error)};
  append_text_edits(text_edits(o.doc, edits), out);
}

std::vector<Diagnostic> Server::diagnostics(const Open &o) {
  const std::vector<Problem> problems =
      o.rules ? rule_problems(o.doc.text()) : source_problems(o.doc.text(), *lexer_);
  std::vector<Diagnostic> items;
  // The fault is the file's, not that of a passage, so it is shown as an empty range at the start,
  // ahead of the problems found in the text.
  if (!o.torn.empty())
    items.push_back({range_of(o.doc, 0, 0), DiagnosticSeverity::error, "kiv", o.torn});
  for (const Problem &p : problems)
    items.push_back({range_of(o.doc, p.where.from, p.where.to), p.severity, "kiv", p.message});
  return items;
}

void Server::publish(const std::string &uri, std::vector<Diagnostic> diagnostics) {
  send(notification_message("textDocument/publishDiagnostics",
                            PublishDiagnosticsParams{uri, std::move(diagnostics)}));
}

// Sends the diagnostics of the documents changed since the last call, once per document however
// many changes it had.
void Server::publish_due_diagnostics() {
  for (const std::string &uri : stale_) {
    auto it = documents_.find(uri);
    // A document out of sync is skipped and forgotten with the others; the change that brings its
    // whole text marks it again.
    if (it == documents_.end() || !it->second.in_sync) continue;
    try {
      publish(uri, diagnostics(it->second));
    } catch (const std::bad_alloc &) {
      // Running out of memory on one document is told, and the loop goes on with the next.
      show_error(uri + ": " + reason_of(ENOMEM));
    }
  }
  stale_.clear();
}

void Server::pull_diagnostics(const json &params, std::string *out) {
  *out += serialized(FullDocumentDiagnosticReport{diagnostics(document(params))});
}

void Server::semantic_tokens_full(const json &params, std::string *out) {
  write_semantic_tokens(params, false, out);
}

void Server::semantic_tokens_range(const json &params, std::string *out) {
  write_semantic_tokens(params, true, out);
}

// Serves both requests: without a range the lines run from 0 to the line count, `last` being one
// past the end.
void Server::write_semantic_tokens(const json &params, bool range, std::string *out) {
  Open &o = document(params);
  if (o.rules) return append_semantic_tokens({}, out);
  size_t first = 0, last = o.doc.line_count();
  if (range) {
    auto [from, to] = offsets_of(o.doc, encoding_, params.at("range"));
    first = static_cast<size_t>(o.doc.position_of(from, encoding_).line);
    last = static_cast<size_t>(o.doc.position_of(to, encoding_).line) + 1;
  }
  append_semantic_tokens(semantic_tokens(o.doc, encoding_, *lexer_, first, last), out);
}

void Server::folding_ranges(const json &params, std::string *out) {
  Open &o = document(params);
  std::vector<FoldingRange> ranges;
  if (!o.rules) {
    for (const Fold &f : folds(o.doc.text(), *lexer_)) {
      const int64_t first = o.doc.position_of(f.first, encoding_).line;
      int64_t last = o.doc.position_of(f.last, encoding_).line;
      if (!f.comment) --last;  // the closer stays in sight
      if (last > first) ranges.push_back({first, last, f.comment});
    }
  }
  *out += serialized(ranges);
}

void Server::document_symbols(const json &params, std::string *out) {
  Open &o = document(params);
  // A lambda cannot name itself, so it gets itself as an argument to go down into the children.
  // The return type is written out because it could not be deduced before the recursive call.
  auto of = [&](auto &self, const Symbol &s) -> DocumentSymbol {
    DocumentSymbol d{s.name,
                     s.kind,
                     range_of(o.doc, s.range.from, s.range.to),
                     range_of(o.doc, s.selection.from, s.selection.to),
                     {}};
    for (const Symbol &c : s.children) d.children.push_back(self(self, c));
    return d;
  };
  std::vector<DocumentSymbol> found;
  if (!o.rules)
    for (const Symbol &s : symbols(o.doc.text(), *lexer_)) found.push_back(of(of, s));
  *out += serialized(found);
}
