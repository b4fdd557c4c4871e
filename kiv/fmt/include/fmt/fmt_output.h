// What kiv fmt tells of a run, in the form --output-format names: text for
// people (messages on standard error), workflow commands that GitHub
// Actions shows on the diff, or one JSON document for scripts.
#ifndef KIV_FMT_FMT_OUTPUT_H
#define KIV_FMT_FMT_OUTPUT_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/streams.h"
#include "text/block_check.h"

enum class OutputFormat { text, github, json };

// A file's outcome, as the JSON document names it.
enum class FileStatus {
  formatted,  // rewritten
  changed,    // would be rewritten (--check, --diff)
  unchanged,  // already formatted
  failed,     // could not be read, formatted or written, or its settings read
  ignored,    // left alone: standard input named as an ignored path, or a
              // file a cut write left
};

// The JSON document's version; one that reads it keeps working while it
// stays the same.
inline constexpr int kFmtOutputVersion = 1;

// Writes to the streams of `io`, which outlive it. Under json, nothing is
// written until finish().
class FmtOutput {
 public:
  // `quiet` (-q): warnings and files that would change are left out of
  // text and github; the JSON document is always whole.
  FmtOutput(OutputFormat format, bool quiet, const Streams &io);
  ~FmtOutput();
  FmtOutput(const FmtOutput &) = delete;
  FmtOutput &operator=(const FmtOutput &) = delete;

  OutputFormat format() const { return format_; }

  // The block warnings of the text of `path`, before its outcome.
  void warnings(const std::string &path, const std::vector<BlockWarning> &warnings);
  // `path` failed for `reason` (text: "kiv fmt: PATH: reason").
  void failure(const std::string &path, const std::string &reason);
  // The run could not be done, for `reason`, which names no file.
  void run_failure(const std::string &reason);
  // A file that a write cut by a kill left (see find_source_files).
  void left_by_cut_write(const std::string &path);
  // The outcome of `path` (not failed: see failure); `diff` its diff under
  // --diff, which text and github print themselves.
  void outcome(const std::string &path, FileStatus status, const std::string &diff);
  // Ends the run's output: the JSON document, on standard output, once;
  // nothing is told after it.
  void finish();

 private:
  struct Document;  // the JSON document under way
  OutputFormat format_;
  bool quiet_;
  const Streams &io_;
  std::unique_ptr<Document> document_;  // json only
};

// GitHub's escaping of a workflow command's message (% CR LF) and, with
// `property`, of a property's value (also : and ,).
std::string github_escaped(std::string_view text, bool property);

#endif
