#include "project/git_ignore_file.h"

#include <strings.h>

#include <cstring>
#include <utility>

namespace {

// What git's matcher returns: the two aborts cut the search short, as a
// failure that no other place for a `*` could mend.
enum { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

// Git's own character classes: ASCII alone, whatever the locale.
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
bool is_print(unsigned char c) { return c >= 0x20 && c <= 0x7e; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_xdigit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned char lower(unsigned char c) { return is_upper(c) ? c - 'A' + 'a' : c; }
unsigned char upper(unsigned char c) { return is_lower(c) ? c - 'a' + 'A' : c; }
bool is_glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Whether `c` is in the class named by the `n` bytes at `name`; -1 for no
// class git knows.
int in_named_class(const unsigned char *name, size_t n, unsigned char c, bool fold_case) {
  const std::string_view s(reinterpret_cast<const char *>(name), n);
  if (s == "alnum") return is_alnum(c);
  if (s == "alpha") return is_alpha(c);
  if (s == "blank") return c == ' ' || c == '\t';
  if (s == "cntrl") return c < 0x20 || c == 0x7f;
  if (s == "digit") return is_digit(c);
  if (s == "graph") return c > 0x20 && c <= 0x7e;
  if (s == "lower") return is_lower(c) || (fold_case && is_upper(c));
  if (s == "print") return is_print(c);
  if (s == "punct") return is_print(c) && !is_alnum(c) && c != ' ';
  if (s == "space") return is_space(c);
  if (s == "upper") return is_upper(c) || (fold_case && is_lower(c));
  if (s == "xdigit") return is_xdigit(c);
  return -1;
}

// A bracket expression at `*pp` (just past its '['), against `t`: kMatch
// or kNoMatch with `*pp` on its ']', or kAbortAll for one never closed.
int match_class(const unsigned char **pp, unsigned char t, bool pathname, bool fold_case) {
  const unsigned char *p = *pp;
  unsigned char c = *p;
  if (c == '^') c = '!';
  const bool negated = c == '!';
  if (negated) c = *++p;
  unsigned char prev = 0;
  bool matched = false;
  do {
    if (c == '\0') return kAbortAll;
    if (c == '\\') {
      c = *++p;
      if (c == '\0') return kAbortAll;
      if (t == c) matched = true;
    } else if (c == '-' && prev != 0 && p[1] != '\0' && p[1] != ']') {
      c = *++p;
      if (c == '\\') {
        c = *++p;
        if (c == '\0') return kAbortAll;
      }
      if (t <= c && t >= prev)
        matched = true;
      else if (fold_case && is_lower(t) && upper(t) <= c && upper(t) >= prev)
        matched = true;
      c = 0;  // no range begins where one ended
    } else if (c == '[' && p[1] == ':') {
      const unsigned char *name = p += 2;
      while ((c = *p) != '\0' && c != ']') ++p;
      if (c == '\0') return kAbortAll;
      if (p - name < 1 || p[-1] != ':') {
        // No ":]": a '[' of the set, as any other byte.
        p = name - 2;
        c = '[';
        if (t == c) matched = true;
      } else {
        const int in = in_named_class(name, static_cast<size_t>(p - name - 1), t, fold_case);
        if (in < 0) return kAbortAll;
        if (in) matched = true;
        c = 0;
      }
    } else if (t == c) {
      matched = true;
    }
    prev = c;
    c = *++p;
  } while (c != ']');
  *pp = p;
  return matched == negated || (pathname && t == '/') ? kNoMatch : kMatch;
}

int wild(const unsigned char *p, const unsigned char *text, bool pathname, bool fold_case) {
  const unsigned char *const pattern = p;
  for (; *p != '\0'; ++text, ++p) {
    unsigned char pc = *p, t = *text;
    if (t == '\0' && pc != '*') return kAbortAll;
    if (fold_case) t = lower(t), pc = lower(pc);
    switch (pc) {
      case '\\':
        pc = *++p;  // compared as written, even when folding case, as git does
        [[fallthrough]];
      default:
        if (t != pc) return kNoMatch;
        continue;
      case '?':
        if (pathname && t == '/') return kNoMatch;
        continue;
      case '[': {
        ++p;
        if (const int r = match_class(&p, t, pathname, fold_case); r != kMatch) return r;
        continue;
      }
      case '*':
        break;
    }
    bool match_slash;
    if (*++p == '*') {
      const unsigned char *const before = p - 2;
      while (*++p == '*') {
      }
      if (!pathname) {
        match_slash = true;
      } else if ((before < pattern || *before == '/') &&
                 (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
        // "**/" may match no folder at all: "a/**/b" matches "a/b".
        if (p[0] == '/' && wild(p + 1, text, pathname, fold_case) == kMatch) return kMatch;
        match_slash = true;
      } else {
        match_slash = false;
      }
    } else {
      match_slash = !pathname;
    }
    if (*p == '\0') {
      // A trailing "**" matches all; a trailing "*", no further folder.
      return !match_slash && std::strchr(reinterpret_cast<const char *>(text), '/') != nullptr
                 ? kNoMatch
                 : kMatch;
    }
    if (!match_slash && *p == '/') {
      // One "*" then a slash: the rest of this folder's name.
      const char *slash = std::strchr(reinterpret_cast<const char *>(text), '/');
      if (slash == nullptr) return kNoMatch;
      text = reinterpret_cast<const unsigned char *>(slash);
      continue;  // the loop steps over the slash in both
    }
    for (;;) {
      if (t == '\0') break;
      if (!is_glob_special(*p)) {
        // The literal after the star: skip to its next place.
        const unsigned char want = fold_case ? lower(*p) : *p;
        while ((t = *text) != '\0' && (match_slash || t != '/')) {
          if (fold_case) t = lower(t);
          if (t == want) break;
          ++text;
        }
        if (t != want) return kNoMatch;
      }
      if (const int r = wild(p, text, pathname, fold_case); r != kNoMatch) {
        if (!match_slash || r != kAbortToStarStar) return r;
      } else if (!match_slash && t == '/') {
        return kAbortToStarStar;
      }
      t = *++text;
      if (fold_case) t = lower(t);
    }
    return kAbortAll;
  }
  return *text != '\0' ? kNoMatch : kMatch;
}

bool same_bytes(const char *a, const char *b, size_t n, bool fold_case) {
  return fold_case ? strncasecmp(a, b, n) == 0 : std::memcmp(a, b, n) == 0;
}

// Git's trailing spaces: cut, unless a backslash escapes them.
void cut_trailing_spaces(std::string *line) {
  size_t last_space = std::string::npos;
  for (size_t i = 0; i < line->size(); ++i) {
    if ((*line)[i] == ' ') {
      if (last_space == std::string::npos) last_space = i;
      continue;
    }
    if ((*line)[i] == '\\' && ++i == line->size()) return;
    last_space = std::string::npos;
  }
  if (last_space != std::string::npos) line->erase(last_space);
}

}  // namespace

bool git_wildmatch(const std::string &pattern, const std::string &text, bool pathname,
                   bool fold_case) {
  return wild(reinterpret_cast<const unsigned char *>(pattern.c_str()),
              reinterpret_cast<const unsigned char *>(text.c_str()), pathname, fold_case) == kMatch;
}

GitIgnoreFile::GitIgnoreFile(std::string_view bytes, std::string base) : base_(std::move(base)) {
  if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string line(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\r') line.pop_back();
    cut_trailing_spaces(&line);
    Pattern p;
    p.negative = line[0] == '!';
    if (p.negative) line.erase(0, 1);
    p.directory = !line.empty() && line.back() == '/';
    if (p.directory) line.pop_back();
    p.base_name = line.find('/') == std::string::npos;
    while (p.literal < line.size() && !is_glob_special(line[p.literal])) ++p.literal;
    p.text = std::move(line);
    patterns_.push_back(std::move(p));
  }
}

bool GitIgnoreFile::matches(const Pattern &p, const std::string &path, bool fold_case) const {
  if (p.base_name) {
    const size_t slash = path.rfind('/');
    return git_wildmatch(p.text, slash == std::string::npos ? path : path.substr(slash + 1), false,
                         fold_case);
  }
  // Anchored at the file's folder; its literal lead is compared first, so
  // that what follows starts a pattern of its own, as in git.
  std::string_view pattern = p.text;
  size_t literal = p.literal;
  if (pattern[0] == '/') pattern.remove_prefix(1), --literal;
  if (path.size() < base_.size() || !same_bytes(path.data(), base_.data(), base_.size(), fold_case))
    return false;
  const std::string_view name = std::string_view(path).substr(base_.size());
  if (literal > name.size() || !same_bytes(pattern.data(), name.data(), literal, fold_case))
    return false;
  if (literal == pattern.size() && literal == name.size()) return true;
  return git_wildmatch(std::string(pattern.substr(literal)), std::string(name.substr(literal)),
                       true, fold_case);
}

GitIgnoreFile::Verdict GitIgnoreFile::verdict(const std::string &path, bool directory,
                                              bool fold_case) const {
  for (auto p = patterns_.rbegin(); p != patterns_.rend(); ++p)
    if ((directory || !p->directory) && matches(*p, path, fold_case))
      return p->negative ? Verdict::kept : Verdict::ignored;
  return Verdict::unmatched;
}
