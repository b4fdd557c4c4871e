// Unified diffs between a file and its formatted text.
#ifndef KIV_FMT_UNIFIED_DIFF_H
#define KIV_FMT_UNIFIED_DIFF_H

#include <string>
#include <string_view>

// The unified diff of `before` into `after` (headers "--- a/PATH" and
// "+++ b/PATH" with PATH as diff_path gives it, printed by quoted_name;
// hunks with 3 lines of context, "\ No newline at end of file" after a
// last line without one); empty when they are equal. Lines are paired by
// position, as the formatter neither moves nor inserts a line: a run of
// changed lines shows its old lines, then its new ones.
std::string unified_diff(std::string_view before, std::string_view after, std::string_view path);

// `path` as a diff header names it, for `git apply` and `patch -p1` run in
// the current directory: relative to it when the file lies below it, else
// from the root without the leading slash; no "." component and no empty
// one. "-" (standard input) stays as it is.
std::string diff_path(std::string_view path);

// `diff`, one file's unified_diff, with terminal colours: headers bold,
// hunk lines cyan, removed lines red, added lines green.
std::string colored_diff(std::string_view diff);

#endif
