#include "format_job.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "block_check.h"
#include "engine.h"
#include "environment.h"
#include "reasons.h"
#include "record.h"
#include "source_files.h"
#include "unified_diff.h"

namespace {

// Whether every line of `text` ends with CR LF and it holds no other
// carriage return: its bytes are then those without carriage returns with
// one put back before each line feed.
bool only_crlf_line_ends(std::string_view text) {
  size_t line_feeds = 0, pairs = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    ++line_feeds;
    pairs += at > 0 && text[at - 1] == '\r';
  }
  return pairs == line_feeds &&
         static_cast<size_t>(std::count(text.begin(), text.end(), '\r')) == pairs;
}

FormatResult failure(std::string reason) {
  return {FormatResult::failed, std::move(reason), {}, {}};
}

// Why dynRead or dynWrite refused a file; a backup left by a cut write is
// named, since a person must check the file and remove it.
std::string refusal(struct env *e, const std::string &path, int error) {
  if (error != EEXIST) return reason_of(error);
  Record backup(e);
  if (dynBackupOf(e, path.c_str(), backup.get()) != 0)
    return "mise a jour interrompue, fichier peut-etre incomplet";  // its backup is gone
  return "copie de secours d'une mise a jour interrompue : '" + std::string(backup.view()) + "'";
}

}  // namespace

FormatResult write_failure(const std::string &path, int error) {
  return failure(refusal(thread_environment(), path, error));
}

std::string torn_file_reason(const std::string &path) {
  // Only a regular file carries the mark; opening a FIFO left under the
  // name would wait for a writer that never comes.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  struct env *const e = thread_environment();
  Record content(e);
  // dynRead refuses exactly the files a cut rewrite left marked.
  if (dynRead(e, content.get(), path.c_str()) == 0 || errno != EEXIST) return {};
  return refusal(e, path, EEXIST);
}

namespace {

// The file a search found, read again by its directory and name without
// following a link, and only while it is the file that the search saw. A
// link or another file put in its place, or in place of a folder on its
// way, is a change another program made since the search (ESTALE).
int changed(int error) { return error == ELOOP || error == ENOTDIR ? ESTALE : error; }

class FoundFile {
 public:
  FoundFile(struct env *e, const SourceFile &f) : e_(e), f_(f) {}

  int read(dyn *d) {
    dir_ = open_found_dir(f_, &name_);
    if (!dir_.ok()) return changed(errno);
    struct stat st;
    if (fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (st.st_dev != f_.dev || st.st_ino != f_.ino) return ESTALE;
    if (st.st_size > KIVFMT_MAX_SOURCE) return EFBIG;
    return dynReadAt(e_, d, dir_.get(), name_.c_str()) == 0 ? 0 : changed(errno);
  }
  // After read: dynWriteAt checks, on the descriptor it writes, that the
  // name still holds the file read.
  int write(const dyn *d, bool *staged) {
    const int32_t done = dynWriteAt(e_, d, dir_.get(), name_.c_str());
    *staged = done == 1;
    return done >= 0 ? 0 : changed(errno);
  }

 private:
  struct env *e_;
  const SourceFile &f_;
  Descriptor dir_;
  std::string name_;
};

// A PATH given as a file: links followed, as the user named it.
class NamedFile {
 public:
  NamedFile(struct env *e, const SourceFile &f) : e_(e), path_(f.path) {}

  int read(dyn *d) {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (st.st_size > KIVFMT_MAX_SOURCE) return EFBIG;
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
                                const FormatSettings &settings, FormatAction action) {
  Record source(e), output(e);
  if (const int error = file.read(source.get())) return failure(refusal(e, path, error));
  if (source.get()->len > KIVFMT_MAX_SOURCE) return failure(reason_of(EFBIG));
  std::string crlf_copy;
  std::string_view original;
  if (const int error =
          format_record(e, source.get(), settings, output.get(), &crlf_copy, &original))
    return failure(reason_of(error));
  if (output.view() == original)
    return {FormatResult::unchanged, {}, {}, block_warnings(original, path)};
  FormatResult result{FormatResult::changed, {}, {}, block_warnings(original, path)};
  if (action == FormatAction::diff) result.diff = unified_diff(original, output.view(), path);
  if (action == FormatAction::write) {
    if (const int error = file.write(output.get(), &result.staged))
      return failure(refusal(e, path, error));
  }
  return result;
}

}  // namespace

int format_record(struct env *e, dyn *source, const FormatSettings &settings, dyn *output,
                  std::string *crlf_copy, std::string_view *original) {
  const std::string_view read(source->data, static_cast<size_t>(source->len));
  const bool crlf = read.find("\r\n") != std::string_view::npos;
  // A source whose only carriage returns end its lines gets them back in
  // its own room once formatted; any other CR LF source is kept as read.
  const bool restorable = crlf && only_crlf_line_ends(read);
  crlf_copy->clear();
  if (crlf && !restorable) crlf_copy->assign(read);
  const int mode = settings.aligned ? 2 : 1;
  if (const int error = formater_source_checked(source, output, mode); error != 0) return error;
  if (restorable && dynChange(e, source, "\n", "\r\n", 0) < 0) return ENOMEM;
  *original = crlf_copy->empty() ? std::string_view(source->data, static_cast<size_t>(source->len))
                                 : std::string_view(*crlf_copy);
  const std::string_view engine_text(output->data, static_cast<size_t>(output->len));
  const std::string_view line_end = final_line_end(*original, engine_text, settings);
  if (!line_end.empty() &&
      dynConcatSz(e, output, line_end.data(), static_cast<int32_t>(line_end.size())) != 0)
    return ENOMEM;
  return 0;
}

FormatResult format_file(const SourceFile &f, const FormatSettings &settings, FormatAction action) {
  struct env *const e = thread_environment();
  if (f.root != 0) return format_source_file(e, FoundFile(e, f), f.path, settings, action);
  return format_source_file(e, NamedFile(e, f), f.path, settings, action);
}
