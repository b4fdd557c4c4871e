// The settings a project records for its Kiv sources in .editorconfig, and
// the bytes `kiv fmt` makes of a text under them. The language server and
// `kiv fmt` share these, so a buffer and a file come out alike.
#ifndef KIV_CLI_FORMAT_SETTINGS_H
#define KIV_CLI_FORMAT_SETTINGS_H

#include <string>
#include <string_view>

struct FormatSettings {
  bool final_newline = false;  // insert_final_newline = true
  bool aligned = false;        // kiv_aligned_comments = true (or --aligned)
  bool ignored = false;        // ignore = true: directory walks skip the file
};

// The settings of the file at `path` (relative to the current directory or
// absolute; the file need not exist): the .editorconfig files of its
// directory and of each one above it, up to one that says `root = true`,
// read as EditorConfig does, the nearer overriding the farther. A property
// is on only when its value is "true" (in any letter case); absent, "false"
// or "unset" leaves it off. Returns true; false with `*error` set (in the
// words printed after "kiv fmt: PATH: ") when a .editorconfig cannot be
// read or parsed, is not a regular file (a FIFO would block), is larger
// than 4 MiB, or lies in a sticky world-writable directory and belongs to
// neither the caller nor root, or memory ran out; then `*settings` is as
// it was. Call it from one thread at a time: the EditorConfig library
// promises no more.
bool settings_for(const std::string &path, FormatSettings *settings, std::string *error);

// The same, with the fault apart from the file it lies in: `*config`
// names the .editorconfig at fault, or is empty when the fault is no one
// file's (memory ran out), and `*reason` says why, in the words printed
// after "kiv fmt: CONFIG: ".
bool settings_for(const std::string &path, FormatSettings *settings, std::string *config,
                  std::string *reason);

// The exact bytes that `kiv fmt --stdin-filename PATH -` prints for
// `source` when PATH has `settings`: the engine's text (aligned comments
// when settings.aligned), then, when settings.final_newline, one line end
// after the last line, CR LF when the source holds a CR LF pair and LF
// otherwise (an empty text stays empty, and a text without CR LF that ends
// in a carriage return gets no line feed after it: that would make a CR LF
// pair). `settings.ignored` is not looked
// at: an ignored PATH is printed unchanged by the caller. Returns 0, or an
// errno value as format_text does, leaving `formatted` as it was.
int format_source(std::string_view source, const FormatSettings &settings, std::string *formatted);

// The line end format_source puts after `formatted`, the engine's text of
// `source`: "" when settings.final_newline is off or the text is empty or
// already ends with one. Shared with the path that formats files in place.
std::string_view final_line_end(std::string_view source, std::string_view formatted,
                                const FormatSettings &settings);

#endif
