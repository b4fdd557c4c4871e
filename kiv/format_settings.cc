#include "format_settings.h"

#include <editorconfig/editorconfig.h>

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "engine_text.h"
#include "reasons.h"

namespace {

// The library's handle, destroyed on every path.
class EditorConfig {
 public:
  EditorConfig() : h_(editorconfig_handle_init()) {}
  ~EditorConfig() {
    if (h_ != nullptr) editorconfig_handle_destroy(h_);
  }
  EditorConfig(const EditorConfig &) = delete;
  EditorConfig &operator=(const EditorConfig &) = delete;
  editorconfig_handle get() const { return h_; }

 private:
  editorconfig_handle h_;
};

bool is_true(const char *value) { return strcasecmp(value, "true") == 0; }

// Why editorconfig_parse failed with `status`.
std::string parse_failure(int status, editorconfig_handle h) {
  if (status == EDITORCONFIG_PARSE_MEMORY_ERROR) return reason_of(ENOMEM);
  if (status > 0) {
    const char *file = editorconfig_handle_get_err_file(h);
    return std::string(file != nullptr ? file : ".editorconfig") + ": ligne " +
           std::to_string(status) + " illisible";
  }
  return editorconfig_get_error_msg(status);
}

// The library opens each .editorconfig from the file's directory up, and
// would wait forever on a FIFO that another user left under that name in
// a shared directory: a name that is not a regular file is refused before
// it looks. True, with `*error` set, for such a name.
bool unreadable_config(const std::filesystem::path &full, std::string *error) {
  for (std::filesystem::path dir = full.parent_path();; dir = dir.parent_path()) {
    const std::filesystem::path config = dir / ".editorconfig";
    struct stat st;
    if (stat(config.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *error = config.string() + ": " + reason_of(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      return true;
    }
    if (dir == dir.parent_path()) return false;
  }
}

}  // namespace

bool settings_for(const std::string &path, FormatSettings *settings, std::string *error) {
  std::error_code failed;
  // EditorConfig matches its globs against the whole path.
  const std::filesystem::path full = std::filesystem::absolute(path, failed).lexically_normal();
  if (failed) {
    *error = reason_of(failed.value());
    return false;
  }
  if (unreadable_config(full, error)) return false;
  EditorConfig ec;
  if (ec.get() == nullptr) {
    *error = reason_of(ENOMEM);
    return false;
  }
  if (const int status = editorconfig_parse(full.string().c_str(), ec.get()); status != 0) {
    *error = parse_failure(status, ec.get());
    return false;
  }
  FormatSettings found;
  const int count = editorconfig_handle_get_name_value_count(ec.get());
  for (int i = 0; i < count; ++i) {
    const char *name = nullptr, *value = nullptr;
    editorconfig_handle_get_name_value(ec.get(), i, &name, &value);
    if (name == nullptr || value == nullptr) continue;
    const std::string_view n = name;
    if (n == "insert_final_newline")
      found.final_newline = is_true(value);
    else if (n == "kiv_aligned_comments")
      found.aligned = is_true(value);
    else if (n == "ignore")
      found.ignored = is_true(value);
  }
  *settings = found;
  return true;
}

std::string_view final_line_end(std::string_view source, std::string_view formatted,
                                const FormatSettings &settings) {
  if (!settings.final_newline || formatted.empty() || formatted.back() == '\n') return {};
  const bool crlf = source.find("\r\n") != std::string_view::npos;
  // A text without CR LF that ends in a carriage return (a file of old-Mac
  // line ends, or a stray one) already ends with a line end of its own: a
  // line feed after it would make the CR LF pair that turns the next run
  // to CR LF mode, where every lone carriage return is erased and the
  // lines it ended are joined.
  if (!crlf && formatted.back() == '\r') return {};
  return crlf ? "\r\n" : "\n";
}

int format_source(std::string_view source, const FormatSettings &settings, std::string *formatted) {
  std::string text;
  if (const int error = format_text(source, settings.aligned ? 2 : 1, &text); error != 0)
    return error;
  text += final_line_end(source, text, settings);
  *formatted = std::move(text);
  return 0;
}
