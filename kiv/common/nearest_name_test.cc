// The guesses that follow an unknown command or option: only a near and
// unambiguous one.
#include "common/nearest_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

const std::vector<std::string_view> kCommands = {"fmt", "lex", "conv", "lsp", "help"};
const std::vector<std::string_view> kOptions = {"--aligned", "--check", "--diff", "--color",
                                                "--exclude", "-j",      "-v",     "-q"};

TEST(NearestName, OnlyANearAndUnambiguousName) {
  const struct {
    const std::vector<std::string_view> &names;
    std::string word, nearest;
  } cases[] = {
      {kCommands, "fnt", "fmt"},              // one substitution
      {kCommands, "fmtt", "fmt"},             // one insertion
      {kCommands, "mft", "fmt"},              // one swap, not two substitutions
      {kCommands, "f", "fmt"},                // the one name it abbreviates
      {kCommands, "l", ""},                   // lex or lsp
      {kCommands, "ls", "lsp"},               // a prefix of lsp alone
      {kCommands, "lxe", "lex"},              // a swap
      {kCommands, "xyz", ""},                 // three away
      {kCommands, "", ""},                    // says nothing
      {kCommands, "fmt", ""},                 // a known name is not a mistake
      {kCommands, "lsx", ""},                 // lsp and lex both one away
      {kOptions, "--chek", "--check"},        // one deletion
      {kOptions, "--chcek", "--check"},       // a swap
      {kOptions, "--colour", "--color"},      // an insertion
      {kOptions, "--colr=never", "--color"},  // the value is not the name
      {kOptions, "--ex", "--exclude"},        // an abbreviation
      {kOptions, "--c", ""},                  // --check or --color
      {kOptions, "--", ""},                   // no name at all
      {kOptions, "-x", ""},                   // a one-letter option is not guessed
      {kOptions, "--dif", "--diff"},
      {kOptions, "--duff", "--diff"},
      {kOptions, "--bogus", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(nearest_name(c.word, c.names), c.nearest) << c.word;
}

TEST(NearestName, TheSuggestionEchoesTheName) {
  EXPECT_EQ(suggestion("fnt", kCommands), " (vouliez-vous dire 'fmt' ?)");
  EXPECT_EQ(suggestion("xyz", kCommands), "");
}

}  // namespace
