// The lines in which a kiv command tells what went wrong (or, with -v, what
// it did) on standard error: "kiv CMD: PATH: reason", or "kiv CMD: reason"
// where no file is named. `command` is the prefix, "kiv" or "kiv CMD".
#ifndef KIV_COMMON_MESSAGES_H
#define KIV_COMMON_MESSAGES_H

#include <cstdio>
#include <string_view>

// "COMMAND: TEXT" and a line feed on `err`. A failed write is left in the
// stream's error indicator, which the command's end checks.
void print_message(FILE *err, std::string_view command, std::string_view text);

// "COMMAND: PATH: REASON" and a line feed on `err`, PATH as quoted_name
// prints it; a failed write is left as print_message leaves it.
void print_file_message(FILE *err, std::string_view command, std::string_view path,
                        std::string_view reason);

#endif
