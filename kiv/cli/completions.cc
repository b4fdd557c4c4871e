/*
 * Writes the completion script of a shell from the tables of words that describe the commands.
 * completion_script picks the generator by the shell's name; the generators share the small
 * helpers that join names into one string. The bash and zsh scripts are a case over the command,
 * with an inner case over the previous word, then a test of the current word; the fish script is a
 * flat list of conditions. Words are copied into the scripts as they are, so they must hold no
 * space, quote or other character special to a shell.
 */
#include "cli/completions.h"

#include <string>

namespace {

std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (const std::string_view w : words) out.append(out.empty() ? "" : " ").append(w);
  return out;
}

std::string option_names(const CommandWords &c) {
  std::string out;
  for (const OptionWords &o : c.options) out.append(out.empty() ? "" : " ").append(o.name);
  return out;
}

std::string command_names(std::span<const CommandWords> commands) {
  std::string out;
  for (const CommandWords &c : commands) out.append(out.empty() ? "" : " ").append(c.name);
  return out;
}

// The words `c` takes first: its operands, or the other commands' names.
std::string operand_words(const CommandWords &c, std::span<const CommandWords> commands) {
  if (!c.commands) return joined(c.operands);
  std::string out;
  // A command is not offered to itself: after kiv help come the other names, without help.
  for (const CommandWords &other : commands)
    if (other.name != c.name) out.append(out.empty() ? "" : " ").append(other.name);
  return out;
}

// The options of `c` whose values are `kind`, as a case pattern a|b.
std::string options_taking(const CommandWords &c, ValueKind kind) {
  // Two options -a and --all of that kind give -a|--all. The result is empty when no option takes
  // the kind, and callers test for that, since a case branch without a pattern is a syntax error
  // in the shell.
  std::string out;
  for (const OptionWords &o : c.options)
    if (o.value == kind) out.append(out.empty() ? "" : "|").append(o.name);
  return out;
}

// bash: a word after an option that takes one completes its value; a word
// that starts with '-' an option; any other an operand, then a path (the
// default completion, left to bash by an empty reply).
std::string bash_script(std::span<const CommandWords> commands,
                        std::span<const std::string_view> extra) {
  // COMP_CWORD counts from 0, where kiv itself stands: the command is word 1 and its first
  // argument word 2.
  std::string s =
      "# bash completion for kiv, written by kiv itself\n"
      "_kiv() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    COMPREPLY=($(compgen -W \"" +
      command_names(commands) + " " + joined(extra) +
      "\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case ${COMP_WORDS[1]} in\n";
  for (const CommandWords &c : commands) {
    s += "    " + std::string(c.name) + ")\n      case $prev in\n";
    // Each branch on $prev returns, or the tests on $cur further down would replace the option's
    // values with operands or paths.
    for (const OptionWords &o : c.options)
      if (o.value == ValueKind::choice)
        s += "        " + std::string(o.name) + ") COMPREPLY=($(compgen -W \"" + joined(o.choices) +
             "\" -- \"$cur\")); return ;;\n";
    // The values of these options cannot be listed, so the script returns with COMPREPLY empty.
    if (const std::string other = options_taking(c, ValueKind::other); !other.empty())
      s += "        " + other + ") return ;;\n";
    if (const std::string paths = options_taking(c, ValueKind::path); !paths.empty())
      s += "        " + paths + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    s += "      esac\n";
    // The if opened here is closed by the fi added after the optional branches. Their order
    // counts: the elif for the first operand has to come before the else for paths.
    s += "      if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W \"" + option_names(c) +
         "\" -- \"$cur\"))\n";
    if ((c.commands || !c.operands.empty()))
      s += "      elif ((COMP_CWORD == 2)); then\n        COMPREPLY=($(compgen -W \"" +
           operand_words(c, commands) + "\" -- \"$cur\"))\n";
    // Operands bring in the path branch even when c.paths is false: from word 3 on, paths are
    // offered. A command that takes only the names of other commands gets no such branch.
    if (c.paths || !c.operands.empty())
      s += "      else\n        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    s += "      fi\n      ;;\n";
  }
  s += "  esac\n}\ncomplete -o filenames -F _kiv kiv\n";
  return s;
}

std::string zsh_script(std::span<const CommandWords> commands,
                       std::span<const std::string_view> extra) {
  // zsh counts words from 1, with kiv as the first, so the command is word 2 and its first
  // argument word 3, one more than in the bash script.
  std::string s =
      "#compdef kiv\n"
      "# zsh completion for kiv, written by kiv itself\n"
      "_kiv() {\n"
      "  local cur=$words[CURRENT] prev=$words[CURRENT-1]\n"
      "  if ((CURRENT == 2)); then\n"
      "    compadd -- " +
      command_names(commands) + " " + joined(extra) +
      "\n"
      "    return\n"
      "  fi\n"
      "  case $words[2] in\n";
  for (const CommandWords &c : commands) {
    s += "    " + std::string(c.name) + ")\n      case $prev in\n";
    for (const OptionWords &o : c.options)
      if (o.value == ValueKind::choice)
        s += "        " + std::string(o.name) + ") compadd -- " + joined(o.choices) +
             "; return ;;\n";
    if (const std::string other = options_taking(c, ValueKind::other); !other.empty())
      s += "        " + other + ") return ;;\n";
    if (const std::string paths = options_taking(c, ValueKind::path); !paths.empty())
      s += "        " + paths + ") _files; return ;;\n";
    s += "      esac\n";
    s += "      if [[ $cur == -* ]]; then\n        compadd -- " + option_names(c) + "\n";
    if ((c.commands || !c.operands.empty()))
      s += "      elif ((CURRENT == 3)); then\n        compadd -- " + operand_words(c, commands) +
           "\n";
    if (c.paths || !c.operands.empty()) s += "      else\n        _files\n";
    s += "      fi\n      ;;\n";
  }
  // zsh loads a #compdef file as the body of a function: the first completion would only define
  // _kiv if this last line did not also call it.
  s += "  esac\n}\n_kiv \"$@\"\n";
  return s;
}

// fish: one line per word, each under the condition of its command.
std::string fish_script(std::span<const CommandWords> commands,
                        std::span<const std::string_view> extra) {
  // The -f line turns file names off for the whole of kiv; the -F added further down turns them on
  // again where a path is expected.
  std::string s =
      "# fish completion for kiv, written by kiv itself\n"
      "complete -c kiv -f\n"
      "complete -c kiv -n __fish_use_subcommand -a '" +
      command_names(commands) + "'\n";
  // The first two characters are cut, as -l takes a long option without its dashes: --help becomes
  // -l help. Each extra word must therefore start with --.
  for (const std::string_view e : extra)
    s += "complete -c kiv -n __fish_use_subcommand -l " + std::string(e.substr(2)) + "\n";
  for (const CommandWords &c : commands) {
    const std::string when =
        "complete -c kiv -n '__fish_seen_subcommand_from " + std::string(c.name) + "'";
    for (const OptionWords &o : c.options) {
      if (o.name == "--") continue;  // the end of options: fish has no word for it
      // A long option loses two dashes and goes after -l, any other loses one and goes after -o:
      // --check gives -l check, -q gives -o q.
      const bool long_option = o.name.substr(0, 2) == "--";
      s += when + (long_option ? " -l " : " -o ") + std::string(o.name.substr(long_option ? 2 : 1));
      // With -x the option needs a value and file names are left out; with -r -F it needs one and
      // file names are offered. An option without a value gets none of these.
      if (o.value == ValueKind::choice) s += " -x -a '" + joined(o.choices) + "'";
      if (o.value == ValueKind::other) s += " -x";
      if (o.value == ValueKind::path) s += " -r -F";
      s += "\n";
    }
    if ((c.commands || !c.operands.empty()))
      s += when + " -a '" + operand_words(c, commands) + "'\n";
    if (c.paths || !c.operands.empty()) s += when + " -F\n";
  }
  return s;
}

}  // namespace

std::string completion_script(std::string_view shell, std::span<const CommandWords> commands,
                              std::span<const std::string_view> extra) {
  if (shell == "bash") return bash_script(commands, extra);
  if (shell == "zsh") return zsh_script(commands, extra);
  if (shell == "fish") return fish_script(commands, extra);
  // An empty string tells the caller that the shell is unknown. It cannot be mistaken for a
  // script, as each generator starts from a fixed text.
  return {};
}
