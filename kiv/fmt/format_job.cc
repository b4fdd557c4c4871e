#include "fmt/format_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "common/reasons.h"
#include "common/record.h"
#include "fmt/source_files.h"
#include "fmt/unified_diff.h"
#include "formatter/engine.h"
#include "project/torn_file.h"
#include "text/block_check.h"
#include "text/thread_environment.h"

namespace {

FormatResult failure(int error, std::string reason) {
  FormatResult failed{FormatResult::failed, std::move(reason), {}, {}};
  failed.error = error;
  return failed;
}

}  // namespace

FormatResult write_failure(const std::string &path, int error) {
  return failure(error, refusal_reason(thread_environment(), path, error));
}

namespace {

// The file a search found, read again by its directory and name without
// following a link, and only while it is the file that the search saw. A
// link or another file put in its place, or in place of a folder on its
// way, is a change another program made since the search (ESTALE).
int changed(int error) { return error == ELOOP || error == ENOTDIR ? ESTALE : error; }

class FoundFile {
 public:
  FoundFile(struct env *e, const SourceFile &f, FoundFolder &folder)
      : e_(e), f_(f), folder_(folder) {}

  // The file as the search saw it: a file changed since is the same race
  // as one changed just after the check; one changed before is seen by
  // its stamp, which the cache then does not know.
  std::optional<FileStamp> look() const { return f_.seen; }
  // `*st`: the file's state just before its bytes were read.
  int read(dyn *d, struct stat *st) {
    dir_ = folder_.open(f_, &name_);
    if (dir_ < 0) return changed(errno);
    // libkiv checks, on the descriptor it reads, that the name still
    // holds the file the search saw: no look at the name before.
    const dynFound found{static_cast<uint64_t>(folder_.state().st_dev),
                         static_cast<uint64_t>(folder_.state().st_ino), f_.seen.dev, f_.seen.ino,
                         KIVFMT_MAX_SOURCE};
    return dynReadFound(e_, d, dir_, name_.c_str(), &found, st) == 0 ? 0 : changed(errno);
  }
  // After read: dynWriteAt checks, on the descriptor it writes, that the
  // name still holds the file read.
  int write(const dyn *d, bool *staged) {
    const int32_t done = dynWriteAt(e_, d, dir_, name_.c_str());
    *staged = done == 1;
    return done >= 0 ? 0 : changed(errno);
  }

 private:
  struct env *e_;
  const SourceFile &f_;
  FoundFolder &folder_;
  int dir_ = -1;  // folder_'s
  std::string name_;
};

// A PATH given as a file: links followed, as the user named it.
class NamedFile {
 public:
  NamedFile(struct env *e, const SourceFile &f) : e_(e), path_(f.path) {}

  // The look at the name spares opening a device or a file too large;
  // dynRead checks again, on the descriptor it reads, that it holds a
  // regular file, and never waits on it: a FIFO swapped in meanwhile is
  // refused, not waited on.
  std::optional<FileStamp> look() const {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return stamp_of(st);
  }
  int read(dyn *d, struct stat *st) {
    if (stat(path_.c_str(), st) != 0) return errno;
    if (!S_ISREG(st->st_mode)) return S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    if (st->st_size > KIVFMT_MAX_SOURCE) return EFBIG;
    return dynRead(e_, d, path_.c_str()) == 0 ? 0 : errno;
  }
  int write(const dyn *d, bool *staged) {
    const int32_t done = dynWrite(e_, d, path_.c_str());
    *staged = done == 1;
    return done >= 0 ? 0 : errno;
  }

 private:
  struct env *e_;
  const std::string &path_;
};

template <class File>
FormatResult format_source_file(struct env *e, File file, const std::string &path,
                                const FormatSettings &settings, FormatAction action,
                                const FormatCache &cache) {
  if (!cache.empty()) {
    FormatResult known;
    if (const std::optional<FileStamp> stamp = file.look();
        stamp && cache.formatted(*stamp, settings, &known.warnings)) {
      known.formatted_stamp = stamp;
      return known;
    }
  }
  struct stat st;
  Record source(e), output(e);
  struct timespec before;
  clock_gettime(CLOCK_REALTIME, &before);
  if (const int error = file.read(source.get(), &st))
    return failure(error, refusal_reason(e, path, error));
  FormatResult result = format_read(e, source.get(), path, settings, action, output.get());
  if (result.kind == FormatResult::unchanged) result.formatted_stamp = settled_stamp(st, before);
  if (result.kind == FormatResult::changed && action == FormatAction::write) {
    if (const int error = file.write(output.get(), &result.staged))
      return failure(error, refusal_reason(e, path, error));
  }
  return result;
}

}  // namespace

FormatResult format_read(struct env *e, dyn *source, const std::string &path,
                         const FormatSettings &settings, FormatAction action, dyn *output) {
  std::string crlf_copy;
  std::string_view original;
  if (const int error = format_source(e, source, settings, output, &crlf_copy, &original))
    return failure(error, reason_of(error));
  const std::string_view formatted(output->data, static_cast<size_t>(output->len));
  if (formatted == original) return {FormatResult::unchanged, {}, {}, block_warnings(original)};
  FormatResult result{FormatResult::changed, {}, {}, block_warnings(original)};
  if (action == FormatAction::diff) result.diff = unified_diff(original, formatted, path);
  return result;
}

FormatResult format_file(const SourceFile &f, const FormatSettings &settings, FormatAction action,
                         const FormatCache &cache, FoundFolder &folder) {
  struct env *const e = thread_environment();
  if (f.root != 0)
    return format_source_file(e, FoundFile(e, f, folder), f.path, settings, action, cache);
  return format_source_file(e, NamedFile(e, f), f.path, settings, action, cache);
}
