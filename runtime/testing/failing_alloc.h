// Test support: allocations that fail on command. A test executable that
// links failing_alloc.cc has every operator new, malloc, calloc and realloc
// of the process (libkiv's included) counted while armed, and the Nth one
// fails. Not for sanitized builds, whose allocator cannot be replaced.
#ifndef KIV_FAILING_ALLOC_H
#define KIV_FAILING_ALLOC_H

#include <cstdint>

namespace kiv_test {

// From now on, allocation number `n` (from 0) fails, and only that one.
void fail_allocation(int64_t n);
// From now on, allocation number `n` (from 0) and every later one fail:
// for code that makes up for one failure by trying again.
void fail_allocations_from(int64_t n);
// Stops failing; returns whether an allocation failed since arming.
bool stop_failing();

}  // namespace kiv_test

#endif
