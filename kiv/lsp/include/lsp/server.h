// The language server's dispatcher: JSON-RPC messages in, answers and
// notifications out, with the open documents it keeps in full.
#ifndef KIV_LSP_SERVER_H
#define KIV_LSP_SERVER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/record.h"
#include "lsp/document.h"
#include "lsp/formatting.h"
#include "lsp/line_levels.h"
#include "lsp/protocol.h"
#include "lsp/token_lines.h"
#include "text/source_lexer.h"

// The most bytes of text the open documents may hold together: a document
// that would pass it is refused, and the client told so.
constexpr uint64_t kMaxOpenBytes = 1ull << 30;

// How long settings read for a document serve whole-document formatting:
// reading them opens the work tree's repository, which costs more than
// formatting a long document; an edited .editorconfig counts after this.
constexpr std::chrono::seconds kSettingsLifetime{2};

class Server {
 public:
  // Sends the body of one message (the framing is its own); false when it
  // could not be sent.
  using Output = std::function<bool(const std::string &body)>;

  // Every message the server sends goes to `output`, each as soon as it is
  // made, and is let go once there: replies to requests read together are
  // never held together.
  explicit Server(Output output);

  // Handles the bodies of messages read together, in order: a
  // $/cancelRequest among them cancels a request of the same batch that is
  // not yet answered, which then gets the error RequestCancelled. Each body
  // is let go once parsed, and the message's copy of a document's text once
  // the document holds it: a huge document is held at most twice, and only
  // while it is taken in. Once the output fails, nothing more is handled.
  void handle(std::vector<std::string> bodies);

  // Whether a message could not be sent: the session cannot go on.
  bool output_failed() const { return output_failed_; }

  // Whether an exit notification came, and the status it asks for: 0 after
  // shutdown, 1 without.
  bool exited() const { return exited_; }
  int exit_status() const { return shut_down_ ? 0 : 1; }

  // Whether an open document holds `bytes` or more.
  bool holds_document_of(uint64_t bytes) const;

  // Tells the client of a failure that has no request to answer.
  void show_error(const std::string &text);

  // A message of `size` bytes skipped unread, of which `head` is the first
  // bytes: the request whose id they show gets the error RequestFailed;
  // for any other, the client is told. `why` ends the text that says so.
  void refuse_message(std::string_view head, uint64_t size, const std::string &why);

  // Documents changed since their diagnostics were last sent.
  bool diagnostics_due() const { return !stale_.empty(); }
  // The number of changes received so far: diagnostics wait for it to
  // stay still.
  uint64_t changes() const { return changes_; }
  // Sends the diagnostics of every document changed since.
  void publish_due_diagnostics();

 private:
  struct Open {
    Document doc;
    std::string path;            // of the file the URI names; empty for another scheme
    bool rules;                  // a rule file rather than a Kiv source
    bool in_sync = true;         // false after a change it could not apply
    PathSettings settings;       // those of `path`, as last read
    std::string settings_error;  // why they could not be read, or empty
    std::string torn;            // why the file at `path` may be torn, or empty
    std::chrono::steady_clock::time_point settings_read;  // when
    std::string refused;  // why every request on it fails (another machine's file), or empty
    // A Kiv source's lines as the engine reads them, kept with each change;
    // null for a rule file and a refused document.
    std::unique_ptr<LineLevels> levels;
    // A Kiv source's highlighting as last sent, for a client that takes it
    // as edits; made at the first it asks for.
    std::unique_ptr<TokenLines> tokens;
  };
  using json = nlohmann::json;

  // What a method needs before its handler runs.
  enum class Needs {
    nothing,  // initialize and exit, which begin and end the session
    session,  // initialize done and no shutdown yet
    object,   // that, and parameters that are an object
  };
  // A method the server knows: a request's handler appends its result to
  // *out as JSON text (the answers that can be large are written directly,
  // not built as JSON values, and in place, not copied); a notification's
  // may take the texts of documents out of its parameters. The other
  // handler is null.
  struct Method {
    const char *name;
    Needs needs;
    void (Server::*answer)(const json &params, std::string *out);
    void (Server::*apply)(json &params);
  };
  // Every method the server knows, by name.
  static const Method kMethods[];
  // The request (`request`) or notification of kMethods named `name`;
  // null when there is none.
  static const Method *method_named(const std::string &name, bool request);

  void dispatch(json &message, const std::set<std::string> &cancelled);
  // An unknown method needs what any other needs before it is refused.
  void request(const std::string &method, const json &params, std::string *out);
  void notification(const std::string &method, json &params);

  // The requests' handlers.
  void initialize(const json &params, std::string *out);
  void shut_down(const json &params, std::string *out);
  void formatting(const json &params, std::string *out);
  void range_formatting(const json &params, std::string *out);
  void ranges_formatting(const json &params, std::string *out);
  void on_type_formatting(const json &params, std::string *out);
  void pull_diagnostics(const json &params, std::string *out);
  void semantic_tokens_full(const json &params, std::string *out);
  void semantic_tokens_range(const json &params, std::string *out);
  void semantic_tokens_delta(const json &params, std::string *out);
  void folding_ranges(const json &params, std::string *out);
  void document_symbols(const json &params, std::string *out);
  // The notifications' handlers.
  void exit_session(json &params);
  void did_open(json &params);
  void did_change(json &params);
  void did_close(json &params);

  // The edits of the lines that `ranges` (a list of protocol ranges)
  // touch in the document that `params` names.
  void format_ranges(const json &params, const json &ranges, std::string *out);
  // The semantic tokens of the document that `params` names, a Kiv source
  // or a rule file: of the lines of params.range (`range`), or of all.
  void write_semantic_tokens(const json &params, bool range, std::string *out);

  // The open document that params.textDocument.uri names, served and in
  // step with the client; throws a RequestFailed error otherwise.
  Open &document(const json &params);
  // Throws a RequestFailed error when the document is not to be
  // formatted. `reread`: its settings are read again first when those held
  // are more than kSettingsLifetime old (whole-document formatting, as on
  // save), else those last read serve (formatting as the user types).
  void check_formattable(Open &o, bool reread);
  // The bytes of kiv fmt for the document's text, into *out.
  void format_document(Open &o, bool reread, Record *out);
  void read_settings(Open &o);
  // Bytes [from, to) of `doc` as a protocol range.
  // The protocol's form of `edits`, changes of `doc`: positions in the
  // client's units.
  std::vector<TextEdit> text_edits(const Document &doc, const std::vector<ByteEdit> &edits) const;
  Range range_of(const Document &doc, size_t from, size_t to) const;
  std::vector<Diagnostic> diagnostics(const Open &o);
  void publish(const std::string &uri, std::vector<Diagnostic> diagnostics);
  void send(const json &message);
  void send_body(const std::string &body);

  Output output_;
  bool output_failed_ = false;
  std::map<std::string, Open> documents_;
  std::set<std::string> stale_;  // URIs whose diagnostics are due
  uint64_t open_bytes_ = 0;
  uint64_t changes_ = 0;
  Encoding encoding_ = Encoding::utf16;
  bool aligned_ = false;
  bool token_deltas_ = false;  // the client takes the highlighting as edits
  bool initialized_ = false, shut_down_ = false, exited_ = false;
  std::unique_ptr<SourceLexer> lexer_;
  std::unique_ptr<SourceLexer> rule_lexer_;  // of the documents that are rule files
};

#endif
