// Shell completions of kiv, written from the commands' own tables of words,
// so that they cannot drift from what the commands take.
#ifndef KIV_CLI_COMPLETIONS_H
#define KIV_CLI_COMPLETIONS_H

#include <span>
#include <string>
#include <string_view>

#include "common/command_words.h"

// The script that `shell` (bash, zsh or fish) loads to complete kiv's
// `commands` and their options; empty for another shell. `extra` are the
// words kiv itself takes in place of a command (--help, --version).
std::string completion_script(std::string_view shell, std::span<const CommandWords> commands,
                              std::span<const std::string_view> extra);

#endif
