// The name a mistyped command or option was most likely meant to be, for
// the "(vouliez-vous dire ...)" that follows a usage error.
#ifndef KIV_COMMON_NEAREST_NAME_H
#define KIV_COMMON_NEAREST_NAME_H

#include <span>
#include <string>
#include <string_view>

// The one name of `names` that `word` abbreviates (a prefix of it alone),
// or else the one nearest to it by the optimal string alignment distance
// (insertions, deletions, substitutions and swaps of two neighbours), when
// that distance is at most 2 and at most half the name's length without its
// leading dashes, so that no one-letter option is guessed from any other.
// Only the part of `word` before an '=' counts. Empty when there is no such
// name, or when two are as near.
std::string nearest_name(std::string_view word, std::span<const std::string_view> names);

// " (vouliez-vous dire 'NAME' ?)" for the nearest_name of `word`, or
// nothing: what a usage error about an unknown `word` ends with.
std::string suggestion(std::string_view word, std::span<const std::string_view> names);

#endif
