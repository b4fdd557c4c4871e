// Unified diffs between a file and its formatted text.
#ifndef KIV_CLI_UNIFIED_DIFF_H
#define KIV_CLI_UNIFIED_DIFF_H

#include <string>
#include <string_view>

// The unified diff of `before` into `after` (headers "--- a/PATH" and
// "+++ b/PATH", hunks with 3 lines of context, "\ No newline at end of
// file" after a last line without one); empty when they are equal. Lines
// are paired by position, as the formatter neither moves nor inserts a
// line: a run of changed lines shows its old lines, then its new ones.
std::string unified_diff(std::string_view before, std::string_view after, std::string_view path);

#endif
