// Helpers for the tests: a ready environment and records that free
// themselves.
#ifndef KIV_TEST_SUPPORT_H
#define KIV_TEST_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiv.h"

namespace kiv_test {

inline struct env *test_env() {
  static struct env e;
  static bool ready = (init_env(&e), true);
  (void)ready;
  return &e;
}

// A dyn owned by the test: made on construction, freed on destruction.
class Dyn {
 public:
  explicit Dyn(const std::string &text = "") {
    dynInit(test_env(), &d_, 0);
    set(text);
  }
  ~Dyn() { dynFree(test_env(), &d_); }
  Dyn(const Dyn &) = delete;
  Dyn &operator=(const Dyn &) = delete;

  void set(const std::string &text) {
    dynLet(test_env(), &d_, text.data(), static_cast<int32_t>(text.size()));
  }
  std::string str() const { return std::string(d_.data, static_cast<size_t>(d_.len)); }
  dyn *operator&() { return &d_; }
  dyn *get() { return &d_; }
  const dyn *get() const { return &d_; }
  dyn *operator->() { return &d_; }

 private:
  dyn d_;
};

// A record of `len` bytes (2 GiB and more) that each hold `fill`, in
// little memory: one chunk mapped again and again, read-only but for the
// bytes a test writes (copy on write). For the calls that only read a
// record; it is not libkiv's to free.
class MappedRecord {
 public:
  MappedRecord(int64_t len, char fill) : size_(round_up(static_cast<size_t>(len) + 1)) {
    const int fd = memfd_create("chunk", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kChunk) != 0) std::abort();
    void *chunk = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (chunk == MAP_FAILED) std::abort();
    std::memset(chunk, fill, kChunk);
    munmap(chunk, kChunk);
    void *base =
        mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<char *>(base);
    for (size_t at = 0; at < size_; at += kChunk)
      if (mmap(base_ + at, kChunk, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) ==
          MAP_FAILED)
        std::abort();
    close(fd);
    d_ = {0, base_, 0, nullptr, 0};
    set_len(len);
  }
  ~MappedRecord() { munmap(base_, size_); }
  MappedRecord(const MappedRecord &) = delete;
  MappedRecord &operator=(const MappedRecord &) = delete;

  // Puts `bytes` at offset `at`.
  void write(int64_t at, const std::string &bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t from = static_cast<size_t>(at) / page * page;
    const size_t to = static_cast<size_t>(at) + bytes.size();
    if (mprotect(base_ + from, to - from, PROT_READ | PROT_WRITE) != 0) std::abort();
    std::memcpy(base_ + at, bytes.data(), bytes.size());
  }
  // Ends the record after `len` bytes, at most the length it was made with.
  void set_len(int64_t len) {
    write(len, std::string(1, '\0'));
    d_.len = len;
  }
  const dyn *get() const { return &d_; }

 private:
  static constexpr size_t kChunk = size_t{1} << 20;
  static size_t round_up(size_t n) { return (n + kChunk - 1) / kChunk * kChunk; }

  size_t size_;
  char *base_;
  dyn d_;
};

// The pieces of s between separators (an empty s is one empty piece).
inline std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t p; (p = s.find(sep, at)) != std::string::npos; at = p + 1)
    out.push_back(s.substr(at, p - at));
  out.push_back(s.substr(at));
  return out;
}

// Field and value marks as text, for building records in tests.
inline const std::string FM = "\xfe";
inline const std::string VM = "\xfd";

}  // namespace kiv_test

#endif
