#include "fmt/source_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace {

bool is_kiv_name(const std::string &name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".kiv") == 0;
}

// The name libkiv gives a new file on its way to replacing another.
bool is_new_file_name(const char *name) {
  constexpr size_t kPrefix = 5, kRandom = 12;
  if (std::strncmp(name, ".kiv-", kPrefix) != 0 || std::strlen(name) != kPrefix + kRandom)
    return false;
  for (const char *c = name + kPrefix; *c != '\0'; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))) return false;
  return true;
}

// Whether `name`, a new file's name in the directory open at `dirfd` (in
// the state `dir`), was left by a write that was cut: a writer holds a lock
// on its new file until that is renamed over its target, and a killed one
// holds nothing. Only a regular file with a single link that the caller or
// the directory's owner owns can be one; it is opened for reading, never
// following a link, and only to ask about the lock.
bool left_by_cut_write(int dirfd, const struct stat &dir, const char *name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || (st.st_uid != geteuid() && st.st_uid != dir.st_uid))
    return false;
  const Descriptor file(
      openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  if (!file.ok() || fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino)
    return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(file.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

class Finder {
 public:
  Finder(SourceFiles *found, const SkipEntry &skip) : found_(found), skip_(skip) {}

  void take_argument(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(path, errno);
    if (!S_ISDIR(st.st_mode)) return add({path, 0, stamp_of(st)});
    met_ = 0;
    search(path, path, "", st);
    if (met_ == 0) found_->empty_directories.push_back(path);
  }

 private:
  void fail(const std::string &path, int error) { found_->errors.push_back({path, error}); }

  void add(SourceFile f) {
    if (seen_.insert({f.seen.dev, f.seen.ino}).second) found_->files.push_back(std::move(f));
  }

  // The directory's entries in name order; links are not followed. `dir`
  // is `relative` below the directory PATH `root`; `seen` is what its
  // parent listed (or the PATH itself): a directory found otherwise now is
  // not read.
  void search(const std::string &root, const std::string &dir, const std::string &relative,
              const struct stat &seen) {
    const int fd =
        open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW));
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)) {
      close(fd);
      return fail(dir, ESTALE);
    }
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
      const int error = errno;
      if (fd >= 0) close(fd);
      return fail(dir, error);
    }
    const struct stat dir_state = st;
    std::vector<std::string> names, new_files;
    errno = 0;
    while (const dirent *e = readdir(d)) {
      if (e->d_name[0] != '.')
        names.emplace_back(e->d_name);
      else if (is_new_file_name(e->d_name))
        new_files.emplace_back(e->d_name);
    }
    const int read_error = errno;
    std::sort(names.begin(), names.end());
    std::sort(new_files.begin(), new_files.end());
    std::vector<std::pair<std::string, struct stat>> entries;
    for (const std::string &name : names) {
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) entries.emplace_back(name, st);
    }
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (const std::string &name : new_files)
      if (left_by_cut_write(fd, dir_state, name.c_str()))
        found_->left_by_cut_writes.push_back(prefix + name);
    closedir(d);
    if (read_error != 0) fail(dir, read_error);
    for (const auto &[name, entry] : entries) {
      const std::string below = relative + name;
      if (S_ISDIR(entry.st_mode) && !skip_(root, below, true))
        search(root, prefix + name, below + "/", entry);
      else if (S_ISREG(entry.st_mode) && is_kiv_name(name) && !skip_(root, below, false)) {
        ++met_;
        add({prefix + name, root.size(), stamp_of(entry)});
      }
    }
  }

  SourceFiles *found_;
  const SkipEntry &skip_;
  std::set<std::pair<uint64_t, uint64_t>> seen_;
  // Files the current argument's search let through, those found before
  // under another argument too: `kiv fmt src src` found files in both.
  size_t met_ = 0;
};

}  // namespace

SourceFiles find_source_files(const std::vector<std::string> &args, const SkipEntry &skip) {
  SourceFiles found;
  Finder finder(&found, skip);
  for (const std::string &path : args) finder.take_argument(path);
  return found;
}

Descriptor open_found_dir(const SourceFile &f, std::string *name) {
  // The argument as the user gave it; below it, one name at a time, so
  // that only one descriptor is open however deep the file lies.
  Descriptor dir(open(f.path.substr(0, f.root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  size_t at = f.root;
  while (dir.ok()) {
    while (at < f.path.size() && f.path[at] == '/') ++at;
    const size_t slash = f.path.find('/', at);
    if (slash == std::string::npos) {
      *name = f.path.substr(at);
      return dir;
    }
    const std::string part = f.path.substr(at, slash - at);
    dir = Descriptor(
        openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    at = slash;
  }
  return dir;
}

int FoundFolder::open(const SourceFile &f, std::string *name) {
  const size_t slash = f.path.rfind('/');
  const size_t folder = slash == std::string::npos ? 0 : slash;
  if (dir_.ok() && root_ == f.root && path_.size() == folder &&
      f.path.compare(0, folder, path_) == 0) {
    *name = f.path.substr(slash + 1);
    return dir_.get();
  }
  path_.clear();
  dir_ = open_found_dir(f, name);
  if (dir_.ok() && fstat(dir_.get(), &state_) != 0) dir_ = Descriptor();
  if (!dir_.ok()) return -1;
  path_ = f.path.substr(0, folder);
  root_ = f.root;
  return dir_.get();
}
