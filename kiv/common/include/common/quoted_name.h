// File names and command-line arguments as kiv prints them, so that
// neither can drive the terminal nor forge a line of output.
#ifndef KIV_COMMON_QUOTED_NAME_H
#define KIV_COMMON_QUOTED_NAME_H

#include <string>
#include <string_view>

// `name` unchanged when it holds no control byte (below 32, or 127);
// otherwise quoted as a POSIX shell reads it back: the other bytes between
// single quotes, each run of control bytes as $'...' with C escapes (\n,
// \t...) or three octal digits, e.g. 'a'$'\033''b'.
std::string quoted_name(std::string_view name);

// `argument` as the messages that echo it print it: one word that a POSIX
// shell reads back as it. For a plain argument that is the argument between
// single quotes ('--foo', and '' for an empty one), the form these messages
// always had; one holding a control byte or a single quote gets the quoting
// of quoted_name, e.g. '-x'$'\n''y' or '--it'\''s'.
std::string echoed_argument(std::string_view argument);

// `path` unchanged when it holds no control byte, double quote or
// backslash; otherwise between double quotes with those bytes escaped as C
// does (\n, \t, \", \\... or three octal digits): the form that patch
// headers use and that git apply and patch read back, e.g. "a/x\ty.kiv".
std::string quoted_patch_path(std::string_view path);

#endif
