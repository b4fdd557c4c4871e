/*
 * Reports the results of a formatting run as JSON, as GitHub workflow commands or as plain text.
 * The last two forms are written as each call comes, while JSON gathers in a Document that
 * finish() writes in one go. A file's warnings must be told before its outcome or failure, because
 * in JSON they wait under its path until add() makes the entry for that path. Quiet mode silences
 * warnings and the GitHub notes on changed files, but neither failures nor anything in the JSON.
 */
#include "fmt/fmt_output.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/messages.h"
#include "common/quoted_name.h"
#include "common/translation.h"

namespace {

constexpr char kCommand[] = "kiv fmt";

// The words of the warning about a file that a cut write left, after its
// name.
constexpr const char *kLeftByCutWrite = message_id(
    "laisse par une ecriture interrompue, il tient le nouveau texte d'un fichier voisin, qui a "
    "garde l'ancien");

// These words become the "status" values of the JSON, so changing one changes the output format.
const char *status_name(FileStatus status) {
  switch (status) {
    case FileStatus::formatted:
      return "formatted";
    case FileStatus::changed:
      return "changed";
    case FileStatus::unchanged:
      return "unchanged";
    case FileStatus::failed:
      return "failed";
    case FileStatus::ignored:
      return "ignored";
  }
  return "";
}

// One workflow command line: "::KIND file=PATH[,line=L,col=C]::MESSAGE".
std::string github_line(const char *kind, const std::string &path, const BlockWarning *at,
                        const std::string &message) {
  // BlockWarning counts lines and columns from 0 and the output from 1: a warning at 0, 2 in
  // "a,b.kiv" starts "::warning file=a%2Cb.kiv,line=1,col=3::".
  std::string line = std::string("::") + kind;
  if (!path.empty()) {
    line += " file=" + github_escaped(path, true);
    if (at != nullptr)
      line += ",line=" + std::to_string(at->line + 1) + ",col=" + std::to_string(at->column + 1);
  }
  return line + "::" + github_escaped(message, false) + "\n";
}

}  // namespace

// Works in one pass, so the percent signs it adds are not escaped again. Colons and commas end a
// property but are plain text in a message: "a,b:c%d" gives "a%2Cb%3Ac%25d" as a property and
// "a,b:c%25d" as a message.
std::string github_escaped(std::string_view text, bool property) {
  std::string escaped;
  for (const char c : text) {
    if (c == '%')
      escaped += "%25";
    else if (c == '\r')
      escaped += "%0D";
    else if (c == '\n')
      escaped += "%0A";
    else if (property && c == ':')
      escaped += "%3A";
    else if (property && c == ',')
      escaped += "%2C";
    else
      escaped += c;
  }
  return escaped;
}

// Made for JSON output only. The ordered_json type keeps keys in the order they are inserted,
// which fixes their order in the output.
struct FmtOutput::Document {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  nlohmann::ordered_json error;  // null, or the reason the run could not be done
  // The warnings told of `warned` that wait for its outcome.
  std::string warned;
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();

  void add(const std::string &path, FileStatus status, const std::string *error_text,
           const std::string *diff) {
    nlohmann::ordered_json file = {{"path", path},
                                   {"status", status_name(status)},
                                   {"warnings", nlohmann::ordered_json::array()},
                                   {"error", nullptr}};
    if (path == warned) {
      file["warnings"] = std::move(warnings);
      // Moving from a JSON value leaves it null, so an empty array is put back for the next file.
      warnings = nlohmann::ordered_json::array();
      warned.clear();
    }
    // Without an error the key stays, as null; without a diff the key is left out.
    if (error_text != nullptr) file["error"] = *error_text;
    if (diff != nullptr) file["diff"] = *diff;
    files.push_back(std::move(file));
  }
};

FmtOutput::FmtOutput(OutputFormat format, bool quiet, const Streams &io)
    : format_(format),
      quiet_(quiet),
      io_(io),
      document_(format == OutputFormat::json ? std::make_unique<Document>() : nullptr) {}

// Defined here because unique_ptr needs the complete Document type to delete it.
FmtOutput::~FmtOutput() = default;

void FmtOutput::warnings(const std::string &path, const std::vector<BlockWarning> &warnings) {
  if (warnings.empty()) return;
  if (format_ == OutputFormat::json) {
    document_->warned = path;
    for (const BlockWarning &w : warnings)
      document_->warnings.push_back(
          {{"line", w.line + 1}, {"column", w.column + 1}, {"message", w.message}});
    return;
  }
  // Tested after the JSON branch, so a quiet run still records its warnings there.
  if (quiet_) return;
  std::string lines;
  if (format_ == OutputFormat::github) {
    for (const BlockWarning &w : warnings) lines += github_line("warning", path, &w, w.message);
    std::fputs(lines.c_str(), io_.out);
    return;
  }
  const std::string name = quoted_name(path);
  for (const BlockWarning &w : warnings)
    lines += name + ":" + std::to_string(w.line + 1) + ":" + std::to_string(w.column + 1) + ": " +
             translated_with("avertissement: %s", {w.message}) + "\n";
  std::fputs(lines.c_str(), io_.err);
}

void FmtOutput::failure(const std::string &path, const std::string &reason) {
  if (format_ == OutputFormat::json)
    return document_->add(path, FileStatus::failed, &reason, nullptr);
  if (format_ == OutputFormat::github)
    std::fputs(github_line("error", path, nullptr, reason).c_str(), io_.out);
  else
    print_file_message(io_.err, kCommand, path, reason);
}

void FmtOutput::run_failure(const std::string &reason) {
  if (format_ == OutputFormat::json) {
    document_->error = reason;
  } else if (format_ == OutputFormat::github) {
    // The empty path leaves out the file property, as the failure belongs to no single file.
    std::fputs(github_line("error", "", nullptr, reason).c_str(), io_.out);
  } else {
    print_message(io_.err, kCommand, reason);
  }
}

void FmtOutput::left_by_cut_write(const std::string &path) {
  if (format_ == OutputFormat::json) {
    const std::string message = translated(kLeftByCutWrite);
    document_->add(path, FileStatus::ignored, nullptr, nullptr);
    // Relies on add() having just pushed this file's entry last. The position is null because the
    // warning concerns the whole file.
    document_->files.back()["warnings"].push_back(
        {{"line", nullptr}, {"column", nullptr}, {"message", message}});
    return;
  }
  if (quiet_) return;
  if (format_ == OutputFormat::github)
    std::fputs(github_line("warning", path, nullptr, translated(kLeftByCutWrite)).c_str(), io_.out);
  else
    std::fprintf(io_.err, "%s: %s\n", quoted_name(path).c_str(),
                 translated_with("avertissement: %s", {translated(kLeftByCutWrite)}).c_str());
}

void FmtOutput::outcome(const std::string &path, FileStatus status, const std::string &diff) {
  if (format_ == OutputFormat::json) {
    // An empty diff counts as none, so the entry then has no "diff" key.
    const bool with_diff = status == FileStatus::changed && !diff.empty();
    return document_->add(path, status, nullptr, with_diff ? &diff : nullptr);
  }
  // A file that would change fails the run, as an error does.
  if (format_ == OutputFormat::github && status == FileStatus::changed && !quiet_)
    std::fputs(github_line("error", path, nullptr, translated("a reformater (kiv fmt)")).c_str(),
               io_.out);
}

void FmtOutput::finish() {
  if (document_ == nullptr) return;  // not json, or written already
  const nlohmann::ordered_json document = {{"version", kFmtOutputVersion},
                                           {"files", std::move(document_->files)},
                                           {"error", std::move(document_->error)}};
  // Bytes that are not UTF-8, of a file name, become U+FFFD.
  const std::string text =
      document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), io_.out);
  // Makes a second finish() do nothing. In JSON form no other report may follow, since those
  // methods use document_ without testing it.
  document_.reset();
}
