// The words a command takes, as its parser knows them: what the shell
// completions are generated from and what a mistyped option is compared
// with.
#ifndef KIV_COMMON_COMMAND_WORDS_H
#define KIV_COMMON_COMMAND_WORDS_H

#include <span>
#include <string_view>

// How an option's value is completed.
enum class ValueKind {
  none,    // the option takes no value
  path,    // a file or folder
  choice,  // one of `choices`
  other,   // anything else (a number, a glob, a range)
};

struct OptionWords {
  std::string_view name;  // as typed: "--check", "-j"
  ValueKind value = ValueKind::none;
  std::span<const std::string_view> choices = {};  // ValueKind::choice: the values
};

// A command of kiv: its options, the words it takes first when it has some
// (kiv conv's conversions), and whether it takes paths.
struct CommandWords {
  std::string_view name;
  std::span<const OptionWords> options;
  std::span<const std::string_view> operands = {};
  bool paths = false;
  bool commands = false;  // takes the name of another command (kiv help)
};

#endif
