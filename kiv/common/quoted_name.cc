#include "common/quoted_name.h"

#include <algorithm>

namespace {

bool is_control(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// A control byte inside $'...': its C escape, else three octal digits.
std::string escaped(char c) {
  static constexpr std::string_view kBytes = "\a\b\t\n\v\f\r", kLetters = "abtnvfr";
  if (const size_t i = kBytes.find(c); i != std::string_view::npos) return {'\\', kLetters[i]};
  const auto b = static_cast<unsigned char>(c);
  return {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
          static_cast<char>('0' + (b & 7))};
}

// `text` as one shell word that reads back as `text`: each run of control
// bytes as $'...', each run of the others between single quotes.
std::string shell_word(std::string_view text) {
  if (text.empty()) return "''";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const bool control = is_control(text[at]);
    size_t end = at;
    while (end < text.size() && is_control(text[end]) == control) ++end;
    out += control ? "$'" : "'";
    for (char c : text.substr(at, end - at)) {
      if (control)
        out += escaped(c);
      else if (c == '\'')
        out += "'\\''";
      else
        out += c;
    }
    out += '\'';
    at = end;
  }
  return out;
}

}  // namespace

std::string quoted_name(std::string_view name) {
  if (std::none_of(name.begin(), name.end(), is_control)) return std::string(name);
  return shell_word(name);
}

std::string echoed_argument(std::string_view argument) { return shell_word(argument); }

std::string quoted_patch_path(std::string_view path) {
  const auto needs_escape = [](char c) { return is_control(c) || c == '"' || c == '\\'; };
  if (std::none_of(path.begin(), path.end(), needs_escape)) return std::string(path);
  std::string out = "\"";
  for (char c : path) {
    if (is_control(c))
      out += escaped(c);
    else if (needs_escape(c))
      out += {'\\', c};
    else
      out += c;
  }
  return out + '"';
}
