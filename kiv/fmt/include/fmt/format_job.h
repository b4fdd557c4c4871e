// Formatting one Kiv source with the formatter's engine, on the calling
// thread's environment.
#ifndef KIV_FMT_FORMAT_JOB_H
#define KIV_FMT_FORMAT_JOB_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fmt/format_cache.h"
#include "fmt/source_files.h"
#include "kiv.h"
#include "text/block_check.h"
#include "text/formatted_source.h"

// What `kiv fmt` does with a file whose formatted bytes differ.
enum class FormatAction { write, check, diff };

struct FormatResult {
  enum Kind { unchanged, changed, failed } kind = unchanged;
  std::string reason;                  // failed: why; empty when memory ran out even for saying why
  std::string diff;                    // changed, under FormatAction::diff
  std::vector<BlockWarning> warnings;  // unchanged or changed: the block warnings
  // changed, under FormatAction::write: the new bytes wait in the batch of
  // the thread's environment, whose commit tells whether they landed.
  bool staged = false;
  // failed: the errno value of the failure (EMFILE: the file may be tried
  // again once descriptors are freed), 0 with an empty reason.
  int error = 0;
  // unchanged, a file's: its stamp, when the cache may remember it as
  // formatted (known so already, or settled_stamp's when read).
  std::optional<FileStamp> formatted_stamp = std::nullopt;
};

// The road of every source kiv fmt takes, a file's or standard input's:
// kiv fmt's bytes for `source` (a record read whole; see format_source)
// into `output` (empty on entry), whether they differ from the bytes read,
// the block warnings, and under FormatAction::diff the diff, with `path`
// in its headers and the warnings. Writes nothing: the caller puts
// `output` where its source goes.
FormatResult format_read(struct env *e, dyn *source, const std::string &path,
                         const FormatSettings &settings, FormatAction action, dyn *output);

// Formats the file `f` under its `settings` into the bytes format_source
// makes: a file already formatted is not touched; one that differs is
// written back (FormatAction::write) or only reported. A file a search
// found is read and written again by its directory and name, never
// through a link, and only while it is the file the search saw. A failure
// leaves the file as it was; a file longer than KIVFMT_MAX_SOURCE fails
// with EFBIG's reason, unread; a file that a cut rewrite left torn, or
// that another program is rewriting, is refused in every action. When the
// thread's environment has a batch under way (dynBatchBegin), a write it
// stages is marked `staged`. A found file's folder is reached through
// `folder`, the thread's. A file that `cache` knows formatted under
// `settings`, as it is now, is not read: it is unchanged, with the
// warnings the cache kept.
FormatResult format_file(const SourceFile &f, const FormatSettings &settings, FormatAction action,
                         const FormatCache &cache, FoundFolder &folder);

// A file whose write failed with `error` (an errno value): the reason
// names the backup where a cut rewrite left one.
FormatResult write_failure(const std::string &path, int error);

#endif
