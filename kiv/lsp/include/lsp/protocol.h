// The messages and types of the language server protocol that the server
// reads and writes, each beside its JSON: a type is read with
// json::get<T>() and written with json(T), the library finding from_json
// and to_json here. The answers that can be large (edits, semantic tokens)
// are written as JSON text directly, never built as JSON values: a value
// would hold a huge new text again, and its dump copy it once more.
#ifndef KIV_LSP_PROTOCOL_H
#define KIV_LSP_PROTOCOL_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/translation.h"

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

// The error a request is answered with: the handlers throw it.
struct ResponseError {
  int code;
  std::string message;
};

// Whether `id` is one a request may have: a number without a fraction, or
// a string.
bool is_request_id(const nlohmann::json &id);

// The text of a message as it is sent: the client's texts in it byte for
// byte (invalid UTF-8 is refused by the reader before it gets here).
std::string serialized(const nlohmann::json &message);

// The response that answers request `id` (null when it is not known) with
// `error`.
nlohmann::json error_response(const nlohmann::json &id, const ResponseError &error);

// The JSON text of the response to request `id` up to its result: the
// result's text, then "}", complete it.
std::string response_head(const nlohmann::json &id);

// The notification of `method` with `params`.
nlohmann::json notification_message(const std::string &method, nlohmann::json params);

// The unit of a position's character: bytes of UTF-8, or UTF-16 code units.
enum class Encoding { utf8, utf16 };

struct Position {
  int64_t line = 0, character = 0;
};
// Whole numbers only: the library would cut a fraction off, and give what
// it pleases for a number beyond 64 bits; a ResponseError otherwise.
void from_json(const nlohmann::json &j, Position &p);
void to_json(nlohmann::json &j, const Position &p);

struct Range {
  Position start, end;
};
void to_json(nlohmann::json &j, const Range &r);

// The document a request or notification is about.
struct TextDocumentIdentifier {
  std::string uri;
};
void from_json(const nlohmann::json &j, TextDocumentIdentifier &d);

// A document as the client opens it.
struct TextDocumentItem {
  std::string uri;
  std::string language_id;  // empty when the client gives none
  std::string text;
};
// Moves the text out of `j`, so that a huge document is not held once more
// while it is taken in; reads the members in the order uri, text,
// languageId, whose first fault the library reports.
void take_from_json(nlohmann::json &j, TextDocumentItem &item);

enum class DiagnosticSeverity { error = 1, warning = 2 };

struct Diagnostic {
  Range range;
  DiagnosticSeverity severity;
  std::string source;
  std::string message;
};
void to_json(nlohmann::json &j, const Diagnostic &d);

struct PublishDiagnosticsParams {
  std::string uri;
  std::vector<Diagnostic> diagnostics;
};
void to_json(nlohmann::json &j, const PublishDiagnosticsParams &p);

// The answer of textDocument/diagnostic: always a full report.
struct FullDocumentDiagnosticReport {
  std::vector<Diagnostic> items;
};
void to_json(nlohmann::json &j, const FullDocumentDiagnosticReport &r);

enum class MessageType { error = 1 };

struct ShowMessageParams {
  MessageType type;
  std::string message;
};
void to_json(nlohmann::json &j, const ShowMessageParams &p);

struct FoldingRange {
  int64_t start_line, end_line;
  bool comment;  // a run of comment lines, rather than a block
};
void to_json(nlohmann::json &j, const FoldingRange &f);

enum class SymbolKind { module = 2, class_ = 5, function = 12 };

struct DocumentSymbol {
  std::string name;
  SymbolKind kind;
  Range range, selection_range;
  std::vector<DocumentSymbol> children;
};
void to_json(nlohmann::json &j, const DocumentSymbol &s);

// What the server reads of initialize's parameters.
struct InitializeParams {
  bool utf8_offered;  // "utf-8" is among the client's position encodings
  bool aligned;       // initializationOptions.aligned: kiv fmt --aligned
  // The language of `locale`, "en" or "fr" with or without a region
  // ("en-US", "fr_FR"); none for any other or none sent.
  std::optional<MessageLanguage> language;
};
// A ResponseError for parameters that are not an object, or position
// encodings that are not a list.
void from_json(const nlohmann::json &j, InitializeParams &p);

// What initialize answers: the server's capabilities, all fixed but the
// position encoding and the legend of semantic token types, then its name
// and version.
struct InitializeResult {
  Encoding position_encoding;
  std::vector<std::string> token_types;
  std::string name, version;
};
void to_json(nlohmann::json &j, const InitializeResult &r);

// What a URI names among files.
struct FilePath {
  std::string path;  // of a file of this machine, percent escapes decoded, or empty
  std::string host;  // the other machine a file URI names, decoded, or empty
};
// What `uri` names: a file URI whose host is empty or "localhost" (in any
// letter case), as in file:///a, file://localhost/a and file:/a, names a
// file of this machine by its absolute path, without the URI's query and
// fragment. Any other host is another machine's; any other scheme, a path
// that is not absolute, or one holding a NUL byte (%00) names no file.
FilePath path_of(const std::string &uri);

// A change of a document: its text in `range` replaced with `new_text`,
// which views a text that outlives the edit (the formatted text it was
// found in), so that a huge new text is not held twice.
struct TextEdit {
  Range range;
  std::string_view new_text;
};

// The JSON text of `edits`, as a list of TextEdit, appended to *out. It
// grows once, so that a huge new text is copied only into its place there.
void append_text_edits(const std::vector<TextEdit> &edits, std::string *out);

// The JSON text of the semantic tokens `data`, five numbers a token,
// appended to *out.
void append_semantic_tokens(const std::vector<uint32_t> &data, std::string *out);

#endif
