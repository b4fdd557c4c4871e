#include "common/messages.h"

#include <string>

#include "common/quoted_name.h"

namespace {

int length(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace

// One call each: on an unbuffered standard error the line goes out in one
// write, whole beside other processes' output, and a message that tells of
// a lack of memory asks for none.
void print_message(FILE *err, std::string_view command, std::string_view text) {
  std::fprintf(err, "%.*s: %.*s\n", length(command), command.data(), length(text), text.data());
}

void print_file_message(FILE *err, std::string_view command, std::string_view path,
                        std::string_view reason) {
  const std::string name = quoted_name(path);
  std::fprintf(err, "%.*s: %s: %.*s\n", length(command), command.data(), name.c_str(),
               length(reason), reason.data());
}
