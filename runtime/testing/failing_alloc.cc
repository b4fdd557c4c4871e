// Replaces the process's allocation entry points with ones that can be made
// to fail; glibc's own allocator does the work.
#include "failing_alloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
// These names reach glibc's allocator directly; calling malloc here instead would re-enter the
// replacement below and recurse.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

std::atomic<bool> armed{false};
std::atomic<int64_t> left{0};
std::atomic<bool> failed{false};
std::atomic<bool> from_then_on{false};  // every allocation after the Nth fails too

bool should_fail() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  // fetch_sub returns the count before the decrement, so with n = 2 successive calls see 2, 1, 0
  // and the third fails; later calls see negatives and fail only if from_then_on is set.
  const int64_t before = left.fetch_sub(1, std::memory_order_relaxed);
  if (before > 0 || (before < 0 && !from_then_on.load(std::memory_order_relaxed))) return false;
  failed.store(true, std::memory_order_relaxed);
  return true;
}

void *allocate_or_throw(size_t n) {
  // Zero bytes becomes one, since operator new must return a non-null pointer even then.
  void *p = should_fail() ? nullptr : __libc_malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace kiv_test {

void fail_allocation(int64_t n) {
  failed = false;
  from_then_on = false;
  left = n;
  // Armed last, so counting starts only once the counter and flags are reset.
  armed = true;
}

void fail_allocations_from(int64_t n) {
  fail_allocation(n);
  // Must follow fail_allocation, which clears this flag.
  from_then_on = true;
}

bool stop_failing() {
  armed = false;
  // False means the code under test finished before reaching allocation n.
  return failed;
}

}  // namespace kiv_test

extern "C" {
void *malloc(size_t n) { return should_fail() ? nullptr : __libc_malloc(n); }
void *calloc(size_t n, size_t size) { return should_fail() ? nullptr : __libc_calloc(n, size); }
// A forced failure leaves the block at p allocated and unchanged, as realloc's contract requires.
void *realloc(void *p, size_t n) { return should_fail() ? nullptr : __libc_realloc(p, n); }
void free(void *p) { __libc_free(p); }
}

void *operator new(size_t n) { return allocate_or_throw(n); }
void *operator new[](size_t n) { return allocate_or_throw(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  return should_fail() ? nullptr : __libc_malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept {
  return should_fail() ? nullptr : __libc_malloc(n ? n : 1);
}
// Releases are never counted or failed, so cleanup works while armed.
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, size_t) noexcept { __libc_free(p); }
