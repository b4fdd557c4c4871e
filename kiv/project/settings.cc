#include "project/settings.h"

#include <editorconfig/editorconfig.h>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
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

namespace {

// Far more than a walk's folders in one branch; past it, the folders read
// are let go, so that the memory kept stays bounded however many a run
// meets.
constexpr size_t kFoldersKept = 64;

// A file name that the globs kept as name-blind read as a plain string.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c < 0x20 || c > 0x7e || c == '/') return false;
  return true;
}

bool glob_literal(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The ends that the section names of `bytes` test a file name for, added
// to `*ends`; false when a section name is of another shape, or when a
// line might be read otherwise than whole (a NUL byte, a long line that
// the library cuts): the file's name may matter in other ways then. Every
// line that starts with '[' is taken for a section, even where the
// library would not: one end too many only asks the library more often.
bool section_ends(std::string_view bytes, std::vector<std::string> *ends) {
  constexpr size_t kLongestLine = 150;  // well under the library's line room
  if (bytes.find('\0') != std::string_view::npos) return false;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  while (!bytes.empty()) {
    const size_t eol = std::min(bytes.find('\n'), bytes.size());
    std::string_view line = bytes.substr(0, eol);
    bytes.remove_prefix(std::min(eol + 1, bytes.size()));
    if (line.size() > kLongestLine) return false;
    const size_t start = line.find_first_not_of(" \t\r\f\v");
    if (start == std::string_view::npos || line[start] != '[') continue;
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < start ||
        line.find_first_not_of(" \t\r\f\v", close + 1) != std::string_view::npos)
      return false;
    std::string_view glob = line.substr(start + 1, close - start - 1);
    if (glob.substr(0, 2) == "**")
      glob.remove_prefix(2);
    else if (glob.substr(0, 1) == "*")
      glob.remove_prefix(1);
    else
      return false;
    for (const char c : glob)
      if (!glob_literal(c)) return false;
    ends->emplace_back(glob);
  }
  return true;
}

bool ends_with(std::string_view name, std::string_view end, bool fold_case) {
  if (name.size() < end.size()) return false;
  name.remove_prefix(name.size() - end.size());
  return fold_case ? strncasecmp(name.data(), end.data(), end.size()) == 0 : name == end;
}

}  // namespace

// What a folder's .editorconfig files say, as read at its first file.
struct FolderSettings::Folder {
  std::filesystem::path full;  // absolute, normal
  bool readable = false;
  std::string config, reason;  // when not readable: as settings_for says them
  std::vector<ReadConfig> read;
  // Whether the sections' globs can tell names apart by their ends alone,
  // the ends below: names alike there share one lookup.
  bool name_blind = false;
  std::vector<std::string> ends;
  // By the name's ends (each in letter case, then in any case).
  std::map<std::vector<bool>, PathSettings> by_ends;
};

bool FolderSettings::settings_for(const std::string &path, PathSettings *settings,
                                  std::string *config, std::string *reason) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  if (!plain_name(name)) return ::settings_for(path, settings, config, reason);
  const std::string_view key = std::string_view(path).substr(0, path.size() - name.size());
  // A walk asks for a folder's files one after another: its folder is
  // found again without a lookup.
  if (last_ == nullptr || last_key_ != key) {
    last_ = folder_of(path, std::string(key));
    if (last_ == nullptr) return ::settings_for(path, settings, config, reason);
    last_key_ = key;
  }
  Folder *const folder = last_.get();
  config->clear();
  if (!folder->readable) {
    *config = folder->config;
    *reason = folder->reason;
    return false;
  }
  PathSettings found;
  if (folder->read.empty()) {
    *settings = found;
    return true;
  }
  ends_.clear();
  for (const std::string &end : folder->ends) {
    ends_.push_back(ends_with(name, end, false));
    ends_.push_back(ends_with(name, end, true));
  }
  if (const auto known = folder->by_ends.find(ends_);
      folder->name_blind && known != folder->by_ends.end()) {
    *settings = known->second;
    return true;
  }
  if (!parse_copies(folder->full / name, folder->read, &found, config, reason)) return false;
  if (folder->name_blind) folder->by_ends.emplace(ends_, found);
  *settings = found;
  return true;
}

std::shared_ptr<FolderSettings::Folder> FolderSettings::folder_of(const std::string &path,
                                                                  std::string key) {
  std::shared_ptr<Folder> folder;
  if (const auto known = folders_.find(key); known != folders_.end()) {
    folder = known->second;
  } else {
    std::error_code failed;
    const std::filesystem::path full = std::filesystem::absolute(path, failed).lexically_normal();
    if (failed) return nullptr;
    folder = std::make_shared<Folder>();
    folder->full = full.parent_path();
    folder->readable = read_configs(full, &folder->read, &folder->config, &folder->reason);
    folder->name_blind = folder->readable;
    for (const ReadConfig &r : folder->read)
      folder->name_blind = folder->name_blind && section_ends(r.bytes, &folder->ends);
    if (folders_.size() >= kFoldersKept) folders_.clear();
    folders_.emplace(std::move(key), folder);
  }
  return folder;
}
