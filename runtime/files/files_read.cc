// The table of files an environment read, kept in the environment.
#include "files_read.h"

#include <deque>
#include <new>
#include <string>

#include "environment.h"
#include "file_io.h"

namespace kiv {

namespace {

// Enough for a program that reads its sources before writing them back,
// while a long-lived host that reads many files keeps no growing table.
constexpr size_t kRemembered = 64;

struct FileRead {
  std::string path;
  struct stat st;
};

using FilesRead = std::deque<FileRead>;

FilesRead *table_of(struct env *e, bool make) {
  if (!env_ready(e)) return nullptr;
  if (e->files_read == nullptr && make) e->files_read = new (std::nothrow) FilesRead();
  return static_cast<FilesRead *>(e->files_read);
}

FileRead *find(FilesRead *t, const std::string &path) {
  if (t == nullptr) return nullptr;
  for (FileRead &f : *t)
    if (f.path == path) return &f;
  return nullptr;
}

}  // namespace

void remember_read(struct env *e, const std::string &path, const struct stat &st) {
  FilesRead *t = table_of(e, true);
  if (t == nullptr) return;
  try {
    if (FileRead *f = find(t, path)) {
      f->st = st;
      return;
    }
    if (t->size() == kRemembered) t->pop_front();
    t->push_back(FileRead{path, st});
  } catch (const std::bad_alloc &) {
  }
}

bool unchanged_since_read(struct env *e, const std::string &path, const struct stat *now) {
  const FileRead *f = find(table_of(e, false), path);
  return f == nullptr || (now != nullptr && same_file_state(f->st, *now));
}

void note_written(struct env *e, const std::string &path, const struct stat &st) {
  if (FileRead *f = find(table_of(e, false), path)) f->st = st;
}

}  // namespace kiv
