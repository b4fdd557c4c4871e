#include "fmt/format_cache.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/kiv_version.h"
#include "kiv.h"

namespace {

constexpr char kFileName[] = "formatted";
// The file's first bytes; the last digit counts changes of its layout.
constexpr char kMagic[8] = {'K', 'I', 'V', 'F', 'M', 'T', 'C', '1'};

// Nanoseconds from the epoch; `t` lies no later than 2262.
int64_t nanoseconds(const struct timespec &t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One string for the settings that shape a file's bytes; two settings
// give the same string only when they give the same bytes of every source.
std::string settings_key(const FormatSettings &s) {
  std::string key;
  key += !s.final_newline ? 'u' : *s.final_newline ? 't' : 'f';
  key += s.aligned ? 'a' : '-';
  for (const LineRange &r : s.lines)
    key += std::to_string(r.first) + ':' + std::to_string(r.last) + ';';
  return key;
}

bool same_warnings(const std::vector<BlockWarning> &a, const std::vector<BlockWarning> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
    return x.line == y.line && x.column == y.column && x.message == y.message;
  });
}

// A hash of the whole file but its last eight bytes, which hold it: a file
// cut short or garbled anywhere is told from a whole one.
uint64_t checksum(const char *data, size_t size) {
  uint64_t h = 0x243F6A8885A308D3u ^ size;
  const auto mix = [&h](uint64_t word) {
    h = (h ^ word) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    mix(word);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, data + i, size - i);
  mix(tail);
  return h;
}

template <class T>
void put(std::string *out, T value) {
  out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

void put_text(std::string *out, const std::string &text) {
  put(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

// Reads what put wrote, never past the end.
class Reader {
 public:
  Reader(const char *begin, const char *end) : at_(begin), end_(end) {}
  template <class T>
  bool take(T *value) {
    if (static_cast<size_t>(end_ - at_) < sizeof *value) return false;
    std::memcpy(value, at_, sizeof *value);
    at_ += sizeof *value;
    return true;
  }
  bool take_text(std::string *text) {
    uint32_t size;
    if (!take(&size) || static_cast<size_t>(end_ - at_) < size) return false;
    text->assign(at_, size);
    at_ += size;
    return true;
  }
  size_t left() const { return static_cast<size_t>(end_ - at_); }

 private:
  const char *at_;
  const char *end_;
};

// The folder `path`, opened when it is no link, is the caller's, and
// nobody else may write it: then no other user can put or change a file
// in it. Descriptor() otherwise, with errno ENOENT when it is missing.
Descriptor owned_folder(const std::string &path) {
  Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!folder.ok()) return folder;
  if (fstat(folder.get(), &st) != 0 || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return Descriptor();
  }
  return folder;
}

// The folder `path` made (mode 0700) when the folder it goes in is the
// caller's or root's (as /tmp is): root running under another user's HOME,
// as sudo may keep it, must not leave there a ~/.cache of root's that
// shuts its owner out. A failure is met by the open that follows.
void make_in_own_parent(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const Descriptor parent(
      open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!parent.ok() || fstat(parent.get(), &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0))
    return;
  mkdirat(parent.get(), path.c_str() + slash + 1, 0700);  // EEXIST, or a failure the open meets
}

// The folder `path` made, with its parent when that is missing too, as
// ~/.cache may be, then opened as owned_folder does.
Descriptor made_folder(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash != 0 && slash != std::string::npos) make_in_own_parent(path.substr(0, slash));
  make_in_own_parent(path);
  return owned_folder(path);
}

// The cache file's bytes into `*bytes`: true when there is one to trust
// as to who wrote it (the caller's, writable by no one else, a regular
// file no larger than the bound); `*absent` when there is none at all.
bool read_cache_file(int folder, std::string *bytes, bool *absent) {
  const Descriptor file(openat(folder, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  *absent = !file.ok() && errno == ENOENT;
  struct stat st;
  if (!file.ok() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      static_cast<uint64_t>(st.st_size) > FormatCache::kMaxBytes)
    return false;
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = read(file.get(), bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // cut short since the look, or unreadable
    done += static_cast<size_t>(n);
  }
  return true;
}

int write_all(int fd, const std::string &bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The GNU build id of the loaded object `info`, in hex; empty without one.
std::string build_id(const struct dl_phdr_info &info) {
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (ElfW(Half) i = 0; i < info.dlpi_phnum && id.empty(); ++i) {
    const ElfW(Phdr) &segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const char *at = reinterpret_cast<const char *>(info.dlpi_addr + segment.p_vaddr);
    const char *const end = at + segment.p_memsz;
    const auto aligned = [](size_t n) { return (n + 3) & ~size_t{3}; };
    while (static_cast<size_t>(end - at) >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      const char *name = at + sizeof note, *desc = name + aligned(note.n_namesz);
      if (desc + note.n_descsz > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0) {
        for (size_t k = 0; k < note.n_descsz; ++k) {
          const auto byte = static_cast<unsigned char>(desc[k]);
          id += kHex[byte >> 4];
          id += kHex[byte & 15];
        }
        break;
      }
      at = desc + aligned(note.n_descsz);
    }
  }
  return id;
}

}  // namespace

std::string cache_version() {
  struct Found {
    ElfW(Addr) libkiv;  // an address in libkiv's code
    bool seen = false;
    std::string program, library;
  } found{reinterpret_cast<ElfW(Addr)>(&dynInit), false, {}, {}};
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *data) {
        Found &f = *static_cast<Found *>(data);
        if (!f.seen) f.program = build_id(*info);  // the program comes first
        f.seen = true;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr) &segment = info->dlpi_phdr[i];
          const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && f.libkiv >= start && f.libkiv - start < segment.p_memsz)
            f.library = build_id(*info);
        }
        return 0;
      },
      &found);
  return std::string(KIV_VERSION) + " " + found.program + " " + found.library;
}

std::optional<FileStamp> settled_stamp(const struct stat &st, const struct timespec &before) {
  // A time past the moment of the look is no time to trust (a clock set
  // back, a planted date), and would not fit in nanoseconds either.
  if (st.st_mtim.tv_sec > before.tv_sec || st.st_ctim.tv_sec > before.tv_sec) return std::nullopt;
  const auto fine = [](long nsec) { return nsec % 1'000'000 != 0; };
  const int64_t granularity = fine(st.st_mtim.tv_nsec) && fine(st.st_ctim.tv_nsec)
                                  ? int64_t{100'000'000}
                                  : int64_t{3'000'000'000};
  const int64_t latest = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
  if (latest + granularity > nanoseconds(before)) return std::nullopt;
  return stamp_of(st);
}

FileStamp stamp_of(const struct stat &st) {
  return {static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

std::string cache_folder() {
  if (const char *xdg = getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::string(xdg) + "/kiv";
  if (const char *home = getenv("HOME"); home != nullptr && home[0] == '/')
    return std::string(home) + "/.cache/kiv";
  return "";
}

size_t FormatCache::FileKeyHash::operator()(const FileKey &k) const noexcept {
  return static_cast<size_t>((k.ino * 0x9E3779B97F4A7C15u) ^ k.dev);
}

FormatCache FormatCache::open(const std::string &folder, const std::string &version) {
  FormatCache cache;
  if (folder.empty() || folder[0] != '/') return cache;
  try {
    Descriptor dir = owned_folder(folder);
    // A missing folder is made when there is something to save.
    if (!dir.ok() && errno != ENOENT) return cache;
    cache.path_ = folder;
    // The warnings kept are told as they were kept, so in their words.
    cache.version_ = version + '\n' + block_warning_words();
    if (!dir.ok()) return cache;
    std::string bytes;
    bool absent = false;
    // One that cannot be trusted is replaced by this run's entries.
    if (!read_cache_file(dir.get(), &bytes, &absent) || !cache.load(bytes)) {
      cache.entries_.clear();
      cache.changed_ = !absent;
    }
    cache.folder_ = std::move(dir);
  } catch (const std::bad_alloc &) {
    return FormatCache();
  }
  return cache;
}

bool FormatCache::load(const std::string &bytes) {
  if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return false;
  const size_t body = bytes.size() - 8;
  uint64_t sum;
  std::memcpy(&sum, bytes.data() + body, 8);
  if (sum != checksum(bytes.data(), body)) return false;
  Reader in(bytes.data() + sizeof kMagic, bytes.data() + body);
  std::string version;
  uint64_t count;
  if (!in.take_text(&version) || version != version_ || !in.take(&count)) return false;
  // Each entry takes at least its stamp and two counts.
  if (count > in.left() / (sizeof(FileStamp) + 8)) return false;
  entries_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    Entry e;
    uint32_t warnings;
    if (!in.take(&e.stamp) || !in.take_text(&e.settings) || !in.take(&warnings) ||
        warnings > in.left() / 12)
      return false;
    e.warnings.resize(warnings);
    for (BlockWarning &w : e.warnings)
      if (!in.take(&w.line) || !in.take(&w.column) || !in.take_text(&w.message)) return false;
    const FileKey key{e.stamp.dev, e.stamp.ino};
    entries_[key] = std::move(e);
  }
  return in.left() == 0;
}

bool FormatCache::formatted(const FileStamp &stamp, const FormatSettings &settings,
                            std::vector<BlockWarning> *warnings) const {
  const auto found = entries_.find({stamp.dev, stamp.ino});
  if (found == entries_.end() || !(found->second.stamp == stamp) ||
      found->second.settings != settings_key(settings))
    return false;
  *warnings = found->second.warnings;
  return true;
}

void FormatCache::keep(const FileStamp &stamp, const FormatSettings &settings,
                       const std::vector<BlockWarning> &warnings) {
  if (!usable()) return;
  std::string key = settings_key(settings);
  Entry &e = entries_[{stamp.dev, stamp.ino}];
  if (!(e.stamp == stamp) || e.settings != key || !same_warnings(e.warnings, warnings)) {
    e.stamp = stamp;
    e.settings = std::move(key);
    e.warnings = warnings;
    changed_ = true;
  }
  e.kept = true;
}

std::string FormatCache::serialized() const {
  std::string out(kMagic, sizeof kMagic);
  put_text(&out, version_);
  const size_t count_at = out.size();
  put(&out, uint64_t{0});
  uint64_t count = 0;
  std::string entry;
  for (const bool kept : {true, false})
    for (const auto &[key, e] : entries_) {
      if (e.kept != kept) continue;
      entry.clear();
      put(&entry, e.stamp);
      put_text(&entry, e.settings);
      put(&entry, static_cast<uint32_t>(e.warnings.size()));
      for (const BlockWarning &w : e.warnings) {
        put(&entry, w.line);
        put(&entry, w.column);
        put_text(&entry, w.message);
      }
      if (out.size() + entry.size() + 8 > kMaxBytes) continue;
      out += entry;
      ++count;
    }
  std::memcpy(out.data() + count_at, &count, sizeof count);
  put(&out, checksum(out.data(), out.size()));
  return out;
}

int FormatCache::save() {
  if (!usable() || !changed_) return 0;
  try {
    if (!folder_.ok() && !(folder_ = made_folder(path_)).ok()) return errno;
    const std::string bytes = serialized();
    // Only this user writes in the folder: a name of this process's is
    // its own, and the rename puts the whole file in place at once, over
    // whatever held the name (a link included, which is not followed).
    // Not flushed: a cache lost or cut by a crash is found so and rebuilt.
    const std::string temporary = std::string(kFileName) + "." + std::to_string(getpid());
    const int out = openat(folder_.get(), temporary.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    int error = write_all(out, bytes);
    if (close(out) != 0 && error == 0) error = errno;
    if (error == 0 && renameat(folder_.get(), temporary.c_str(), folder_.get(), kFileName) != 0)
      error = errno;
    if (error != 0) unlinkat(folder_.get(), temporary.c_str(), 0);
    if (error == 0) changed_ = false;
    return error;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
}
