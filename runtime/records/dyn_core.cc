// Storage of the dynamic strings: making room, setting the length, and the
// three primitives through which every other operation changes bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "dyn_storage.h"

namespace kiv {
namespace {

// Records without storage point here, so that data is never NULL and always
// reads as an empty NUL-terminated text. It is never written.
char empty_text[1] = {0};

constexpr int64_t kMaxBytes = std::numeric_limits<int64_t>::max() / 2;

// Large texts live in their own mappings, which grow with mremap: the
// kernel moves page tables instead of copying bytes, pages already touched
// stay resident, and room not yet written costs no memory. A record's
// storage is mapped exactly when its room (with the NUL) reaches this size;
// since room never shrinks, dynFree can tell from the capacity alone. The
// size is low, so that a text that grows line by line (an output, a file
// read) is copied once, when it is still small, and then only remapped.
constexpr int64_t kMapFrom = int64_t{256} << 10;

// Mappings of this size or more are a multiple of it, which the kernel
// places on a boundary of huge pages: each huge page of the text is then
// one fault instead of 512.
constexpr int64_t kHugePage = int64_t{2} << 20;

bool is_mapped(int64_t cap) { return cap + 1 >= kMapFrom; }

int64_t round_to(int64_t n, int64_t unit) { return (n + unit - 1) / unit * unit; }

// The size of a mapping for n bytes (the NUL included).
int64_t mapping_size(int64_t n) {
  return n >= kHugePage ? round_to(n, kHugePage) : round_to(n, ::sysconf(_SC_PAGESIZE));
}

void release_storage(dyn *d) {
  if (d->cap == 0) return;
  if (is_mapped(d->cap))
    ::munmap(d->data, static_cast<size_t>(d->cap + 1));
  else
    std::free(d->data);
}

// Grows a record's storage to a mapping of `bytes` (a page multiple). A
// record that mremap cannot move gets fresh room and its bytes are copied.
char *grow_mapped(dyn *d, int64_t bytes) {
  void *p = MAP_FAILED;
  if (is_mapped(d->cap))
    p = ::mremap(d->data, static_cast<size_t>(d->cap + 1), static_cast<size_t>(bytes),
                 MREMAP_MAYMOVE);
  if (p == MAP_FAILED) {
    p = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      std::memcpy(p, d->data, static_cast<size_t>(d->cap > 0 ? d->cap + 1 : d->len + 1));
      release_storage(d);
    }
  }
  if (p == MAP_FAILED) return nullptr;
  // Huge pages where the system offers them: a large text is written
  // front to back, and one fault per 2 MiB beats one per 4 KiB.
  ::madvise(p, static_cast<size_t>(bytes), MADV_HUGEPAGE);
  return static_cast<char *>(p);
}

}  // namespace

thread_local int64_t alloc_failures = 0;

void note_alloc_failure() { ++alloc_failures; }

DynExt *make_ext(dyn *d) {
  d->ext = new (std::nothrow) DynExt();
  if (d->ext == nullptr) note_alloc_failure();
  return static_cast<DynExt *>(d->ext);
}

bool attach(dyn *d, void *object, void (*release)(void *)) {
  DynExt *x = ext_of(d);
  if (x == nullptr) {
    release(object);
    return false;
  }
  if (x->attached.release != nullptr) x->attached.release(x->attached.object);
  x->attached = Attachment{object, release};
  return true;
}

bool grow(dyn *d, int64_t n) {
  if (n < 0 || n > kMaxBytes) return note_alloc_failure(), false;
  if (n <= d->cap) return true;
  if (n + 1 >= kMapFrom) {
    // Doubling costs address space only: untouched pages are never paid for.
    int64_t bytes = mapping_size(std::max(n + 1, 2 * (d->cap + 1)));
    char *p = grow_mapped(d, bytes);
    if (p == nullptr) p = grow_mapped(d, bytes = mapping_size(n + 1));
    if (p == nullptr) return note_alloc_failure(), false;
    d->data = p;
    d->cap = bytes - 1;
    return true;
  }
  // Grow by half again so that appends are amortized O(1) per byte while
  // the slack stays within half of the text; a first room holds a block,
  // so that short copies into the record move one (assign_from).
  int64_t want = std::max({n, d->cap + d->cap / 2, kBlock - 1});
  if (want + 1 >= kMapFrom) want = kMapFrom - 2;
  char *old = d->cap > 0 ? d->data : nullptr;
  char *p = static_cast<char *>(std::realloc(old, static_cast<size_t>(want) + 1));
  if (p == nullptr) {
    p = static_cast<char *>(std::realloc(old, static_cast<size_t>(n) + 1));
    if (p == nullptr) return note_alloc_failure(), false;
    want = n;
  }
  if (old == nullptr) {
    std::memcpy(p, d->data, static_cast<size_t>(d->len));
    p[d->len] = 0;
  }
  d->data = p;
  d->cap = want;
  return true;
}

bool assign_any(dyn *d, const char *p, int64_t n) {
  if (n < 0) return false;
  if (points_into(d, p)) {
    std::memmove(d->data, p, static_cast<size_t>(n));
  } else {
    if (!reserve(d, n)) return false;
    copy_bytes(d->data, p, n);
  }
  set_written_length(d, n);
  return true;
}

bool append(dyn *d, const char *p, int64_t n) { return n >= 0 && append_filled(d, 0, 0, p, n); }

bool append_filled(dyn *d, char fill, int64_t pad, const char *p, int64_t n) {
  if (pad < 0 || n < 0) return false;
  if (pad + n == 0) return true;
  int64_t offset = points_into(d, p) ? p - d->data : -1;
  if (!reserve(d, d->len + pad + n)) return false;
  char *at = d->data + d->len;
  if (pad == 1)
    *at = fill;
  else
    std::memset(at, fill, static_cast<size_t>(pad));
  if (offset >= 0)
    std::memmove(at + pad, d->data + offset, static_cast<size_t>(n));
  else
    copy_bytes(at + pad, p, n);
  set_written_length(d, d->len + pad + n);
  return true;
}

bool splice(dyn *d, int64_t off, int64_t old_n, const char *p, int64_t n) {
  if (points_into(d, p)) {
    std::string copy(p, static_cast<size_t>(n));
    return splice(d, off, old_n, copy.data(), n);
  }
  int64_t new_len = d->len - old_n + n;
  if (!reserve(d, new_len)) return false;
  char *at = d->data + off;
  const int64_t tail = d->len - off - old_n;
  if (tail > 0 && n != old_n) std::memmove(at + n, at + old_n, static_cast<size_t>(tail));
  copy_bytes(at, p, n);
  set_written_length(d, new_len);
  return true;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

int64_t dynAllocFailures(struct env *) { return alloc_failures; }

int32_t dynInit(struct env *, dyn *d, int32_t size) {
  d->cap = 0;
  d->data = empty_text;
  d->len = 0;
  d->ext = nullptr;
  d->status = 0;
  if (size > 0 && !reserve(d, size)) return -1;
  return 0;
}

int32_t dynFree(struct env *, dyn *d) {
  release_storage(d);
  if (d->ext != nullptr) {
    DynExt *x = static_cast<DynExt *>(d->ext);
    if (x->attached.release != nullptr) x->attached.release(x->attached.object);
    delete x;
  }
  d->cap = 0;
  d->data = empty_text;
  d->len = 0;
  d->ext = nullptr;
  return 0;
}

int32_t dynCtrl(struct env *, dyn *d, int32_t n, int32_t mode) {
  if (mode != 0 || !reserve(d, n)) return -1;
  forget_positions(d);  // the caller is about to write through data
  return 0;
}

int32_t dynSetLen(struct env *, dyn *d, int32_t len) {
  int64_t n = len < 0 ? 0 : len;
  if (n > d->cap) {
    int64_t old_cap = d->cap;
    if (!reserve(d, n)) return -1;
    int64_t from = d->len > old_cap ? d->len : old_cap;
    std::memset(d->data + from, 0, static_cast<size_t>(n - from));
  }
  set_written_length(d, n);
  return 0;
}

int32_t dynLet(struct env *, dyn *d, const char *bytes, int32_t count) {
  return assign(d, bytes, count_or_strlen(bytes, count)) ? 0 : -1;
}

int32_t dynConcat(struct env *, dyn *dst, const dyn *src) {
  return append(dst, src->data, src->len) ? 0 : -1;
}

int32_t dynConcatSz(struct env *, dyn *dst, const char *text, int32_t count) {
  return append(dst, text, count_or_strlen(text, count)) ? 0 : -1;
}

}  // extern "C"
