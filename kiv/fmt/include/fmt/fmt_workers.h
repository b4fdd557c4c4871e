// The threads of `kiv fmt`: files formatted side by side, each thread with
// its own environment, and signals that stop the run between two files.
#ifndef KIV_FMT_FMT_WORKERS_H
#define KIV_FMT_FMT_WORKERS_H

#include <string>
#include <vector>

#include "fmt/format_job.h"

struct FmtRun {
  std::vector<FormatResult> results;  // one per file; those never reached stay unchanged
  int signal = 0;  // the signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that stopped the run, or 0
  int error = 0;   // errno when the run could not be set up
};

// Formats `files`, each under the settings of the same index in
// `settings`, on up to `threads` threads (fewer where the descriptors
// free under the limit of open files cannot serve them all). SIGINT, SIGTERM, SIGHUP and
// SIGQUIT are held for the whole run: one that comes lets every file being
// written finish, starts no other, and is reported in `signal` for the
// caller to act on once it has printed what was done. `cache` is only
// looked into (see format_file).
FmtRun format_files(const std::vector<SourceFile> &files,
                    const std::vector<FormatSettings> &settings, FormatAction action,
                    unsigned threads, const FormatCache &cache);

#endif
