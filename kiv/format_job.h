// Formatting one Kiv source with the formatter's engine, on the calling
// thread's environment.
#ifndef KIV_CLI_FORMAT_JOB_H
#define KIV_CLI_FORMAT_JOB_H

#include <string>
#include <string_view>

#include "format_settings.h"
#include "kiv.h"
#include "source_files.h"

// What `kiv fmt` does with a file whose formatted bytes differ.
enum class FormatAction { write, check, diff };

struct FormatResult {
  enum Kind { unchanged, changed, failed } kind = unchanged;
  std::string reason;    // failed: why; empty when memory ran out even for saying why
  std::string diff;      // changed, under FormatAction::diff
  std::string warnings;  // unchanged or changed: the block warnings, for standard error
  // changed, under FormatAction::write: the new bytes wait in the batch of
  // the thread's environment, whose commit tells whether they landed.
  bool staged = false;
};

// The bytes format_source makes of `source`, a record read whole, into
// `output`: the engine's text under `settings`, then its final line end.
// The engine keeps the bytes it reads but for the carriage returns of CR
// LF line ends: *original is left viewing the bytes as read, in `source`
// (given back its carriage returns when it had none but before its line
// feeds) or, for a source with other carriage returns, in *crlf_copy, so
// that most sources are formatted and compared without a copy of them.
// Returns 0, EFBIG when the formatted text would pass KIVFMT_MAX_OUTPUT
// bytes, or ENOMEM when memory ran out.
int format_record(struct env *e, dyn *source, const FormatSettings &settings, dyn *output,
                  std::string *crlf_copy, std::string_view *original);

// Formats the file `f` under its `settings` into the bytes format_source
// makes: a file already formatted is not touched; one that differs is
// written back (FormatAction::write) or only reported. A file a search
// found is read and written again by its directory and name, never
// through a link, and only while it is the file the search saw. A failure
// leaves the file as it was; a file longer than KIVFMT_MAX_SOURCE fails
// with EFBIG's reason, unread; a file that a cut rewrite left torn, or
// that another program is rewriting, is refused in every action. When the
// thread's environment has a batch under way (dynBatchBegin), a write it
// stages is marked `staged`.
FormatResult format_file(const SourceFile &f, const FormatSettings &settings, FormatAction action);

// A file whose write failed with `error` (an errno value): the reason
// names the backup where a cut rewrite left one.
FormatResult write_failure(const std::string &path, int error);

// Why the file at `path` must not be taken as whole: a rewrite in place
// was cut there and left its mark (the reason names the backup to check).
// Empty when the file carries no such mark, is no regular file, or cannot
// be read at all.
std::string torn_file_reason(const std::string &path);

#endif
