// The exit statuses of every kiv command, one rule for all, so that a
// script can tell a style failure from a broken run.
#ifndef KIV_COMMON_EXIT_STATUS_H
#define KIV_COMMON_EXIT_STATUS_H

#include <algorithm>

// Done: everything formatted, converted or compiled, or nothing to do.
constexpr int kStatusDone = 0;
// kiv fmt --check or --diff found a file that would change, and nothing failed.
constexpr int kStatusWouldChange = 1;
// Something stopped a job: a file that cannot be read or written, a refused
// configuration file, input refused, a failed standard stream, memory run
// out, a wrong command line.
constexpr int kStatusFailed = 2;

// The status of a run where both `a` and `b` happened: a failure outranks a
// change, which outranks a success.
constexpr int worse_status(int a, int b) { return std::max(a, b); }

#endif
