#include "project/settings.h"

#include <editorconfig/editorconfig.h>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/reasons.h"
#include "common/translation.h"
#include "project/config_file_check.h"
#include "project/private_folder.h"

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

// A key's value as EditorConfig reads it: true, false, or nothing for
// `unset` and for a value it does not know, which leave the file as it is.
std::optional<bool> three_valued(const char *value) {
  if (is_true(value)) return true;
  if (strcasecmp(value, "false") == 0) return false;
  return std::nullopt;
}

// Far beyond any project's settings; the library reads a file whole
// however large, some 2.5 s a GiB, for every file formatted.
constexpr uint64_t kMaxConfigSize = 4 << 20;

constexpr const char *kPlanted =
    message_id("fichier d'un autre utilisateur dans un repertoire partage");

// Why editorconfig_parse failed with `status`: the file at fault, if one
// is, into `*config`, and the reason into `*reason`.
void parse_failure(int status, editorconfig_handle h, std::string *config, std::string *reason) {
  if (status == EDITORCONFIG_PARSE_MEMORY_ERROR) {
    *reason = reason_of(ENOMEM);
  } else if (status > 0) {
    const char *file = editorconfig_handle_get_err_file(h);
    *config = file != nullptr ? file : ".editorconfig";
    *reason = translated_with("ligne %s illisible", {std::to_string(status)});
  } else {
    *reason = editorconfig_get_error_msg(status);
  }
}

// In a sticky world-writable directory (/tmp), anyone may leave a name
// that only they and root can then remove: a .editorconfig there is the
// caller's or root's, or no settings of the caller's files, as for the
// links and backups the writer refuses there.
bool planted(const std::filesystem::path &config) {
  struct stat dir, st;
  if (lstat(config.c_str(), &st) != 0 || stat(config.parent_path().c_str(), &dir) != 0)
    return false;
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  return shared && st.st_uid != 0 && st.st_uid != geteuid();
}

// A .editorconfig as read and checked: its folder, and its bytes.
struct ReadConfig {
  std::filesystem::path dir;
  std::string bytes;
};

// The library opens each .editorconfig from the file's directory up, takes
// one it cannot open or read for an absent one, reads one of any size
// whole, would wait forever on a FIFO, and opens each by name again after
// any look kiv takes: each is read here once, and checked, into `*read`
// (the nearest first). False, with the file and why, for one that must
// not be read.
bool read_configs(const std::filesystem::path &full, std::vector<ReadConfig> *read,
                  std::string *config, std::string *reason) {
  for (std::filesystem::path dir = full.parent_path();; dir = dir.parent_path()) {
    const std::filesystem::path name = dir / ".editorconfig";
    std::optional<std::string> bytes;
    const int fault = read_config_file(name.string(), kMaxConfigSize, &bytes);
    if (fault != 0 || planted(name)) {
      *config = name.string();
      *reason = fault != 0 ? reason_of(fault) : translated(kPlanted);
      return false;
    }
    if (bytes.has_value()) read->push_back({dir, std::move(*bytes)});
    if (dir == dir.parent_path()) return true;
  }
}

// Each glob is anchored at its own file's folder, so the copies keep the
// folders from the farthest file's down, at "r" in the private folder,
// under a .editorconfig that says `root = true` and holds nothing else:
// the library's climb stops there.
constexpr char kCopiedTop[] = "r";
constexpr char kRootSettings[] = "root = true\n";

// The settings that the files `read` give the file at `full`, read by the
// library from their copies; false, with the file at fault (or none) and
// why, when the copies cannot be made or the library fails.
bool parse_copies(const std::filesystem::path &full, const std::vector<ReadConfig> &read,
                  PathSettings *settings, std::string *config, std::string *reason) {
  PrivateFolder copies;
  const std::filesystem::path &top = read.back().dir;
  int error = copies.error() != 0 ? copies.error() : copies.write(".editorconfig", kRootSettings);
  for (auto r = read.rbegin(); error == 0 && r != read.rend(); ++r)
    error = copies.write(
        (kCopiedTop / r->dir.lexically_relative(top) / ".editorconfig").lexically_normal().string(),
        r->bytes);
  if (error != 0) {
    *reason = reason_of(error);
    return false;
  }
  const std::string copied_top = copies.path() + "/" + kCopiedTop;
  EditorConfig ec;
  if (ec.get() == nullptr) {
    *reason = reason_of(ENOMEM);
    return false;
  }
  const std::string copied = copied_top + "/" + full.lexically_relative(top).string();
  if (const int status = editorconfig_parse(copied.c_str(), ec.get()); status != 0) {
    parse_failure(status, ec.get(), config, reason);
    if (config->rfind(copied_top + "/", 0) == 0)
      *config = (top / config->substr(copied_top.size() + 1)).string();
    return false;
  }
  const int count = editorconfig_handle_get_name_value_count(ec.get());
  for (int i = 0; i < count; ++i) {
    const char *name = nullptr, *value = nullptr;
    editorconfig_handle_get_name_value(ec.get(), i, &name, &value);
    if (name == nullptr || value == nullptr) continue;
    const std::string_view n = name;
    if (n == "insert_final_newline")
      settings->format.final_newline = three_valued(value);
    else if (n == "kiv_aligned_comments")
      settings->format.aligned = is_true(value);
    else if (n == "ignore")
      settings->ignored = is_true(value);
  }
  return true;
}

}  // namespace

bool settings_for(const std::string &path, PathSettings *settings, std::string *config,
                  std::string *reason) {
  config->clear();
  std::error_code failed;
  // EditorConfig matches its globs against the whole path.
  const std::filesystem::path full = std::filesystem::absolute(path, failed).lexically_normal();
  if (failed) {
    *reason = reason_of(failed.value());
    return false;
  }
  std::vector<ReadConfig> read;
  if (!read_configs(full, &read, config, reason)) return false;
  // No file, no settings: the library would find none either.
  PathSettings found;
  if (!read.empty() && !parse_copies(full, read, &found, config, reason)) return false;
  *settings = found;
  return true;
}
