// The playground's WebAssembly module: kiv fmt's bytes, the server's
// highlighting and kiv conv's conversions for a buffer that kiv.mjs
// copies into the module's memory. Each call leaves its answer in the
// module's result buffers, which stay valid until the next call; kiv.mjs
// reads them before it makes another.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/kiv_version.h"
#include "common/lines.h"
#include "common/reasons.h"
#include "common/translation.h"
#include "common/utf16_units.h"
#include "conv/conversions.h"
#include "text/block_check.h"
#include "text/formatted_source.h"
#include "text/highlight.h"
#include "text/source_lexer.h"
#include "text/thread_environment.h"

namespace {

// The answer of the last call: bytes (a formatted or converted text, or
// the reason of a failure), numbers (four a warning or a token), and the
// warnings' messages, each after a line feed.
std::string result_bytes;
std::vector<int32_t> result_numbers;
std::string result_messages;

// Columns count bytes, or the UTF-16 code units of a JavaScript string.
int32_t column_of(std::string_view line, size_t byte, bool utf16) {
  return static_cast<int32_t>(utf16 ? utf16_units(line.substr(0, byte)) : byte) + 1;
}

// The lines the language server's clients count: ends at "\n", "\r\n" or a
// lone "\r", so that the tokens fall where the server puts them.
std::vector<std::string_view> client_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n' && text[at] != '\r') continue;
    lines.push_back(text.substr(start, at - start));
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    start = at + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

void put_warnings(std::string_view source, bool utf16) {
  const std::vector<BlockWarning> warnings = block_warnings(source);
  if (warnings.empty()) return;
  const std::vector<std::string_view> lines = feed_lines(source);
  for (const BlockWarning &w : warnings) {
    const std::string_view line = lines[static_cast<size_t>(w.line)];
    // kiv fmt counts the first line's bytes from after a byte order mark;
    // a string's units index the string, which holds the mark.
    const size_t mark = w.line == 0 && utf16 ? byte_order_mark_size(line) : 0;
    result_numbers.insert(
        result_numbers.end(),
        {w.line + 1, column_of(line, mark + static_cast<size_t>(w.column), utf16)});
    result_messages += '\n';
    result_messages += w.message;
  }
}

// Runs `call` with the result buffers emptied: its status, or ENOMEM, with
// its reason in the result bytes, when memory ran out on the way.
template <class Call>
int answered(Call &&call) {
  result_bytes.clear();
  result_numbers.clear();
  result_messages.clear();
  try {
    return call();
  } catch (const std::bad_alloc &) {
    result_numbers.clear();
    result_messages.clear();
    result_bytes = reason_of(ENOMEM);
    return ENOMEM;
  }
}

}  // namespace

extern "C" {

// Room for `size` bytes in the module's memory, or 0; released with
// kiv_release.
__attribute__((export_name("kiv_reserve"))) char *kiv_reserve(size_t size) {
  return static_cast<char *>(std::malloc(size == 0 ? 1 : size));
}

__attribute__((export_name("kiv_release"))) void kiv_release(char *bytes) { std::free(bytes); }

__attribute__((export_name("kiv_result_bytes"))) const char *kiv_result_bytes() {
  return result_bytes.data();
}
__attribute__((export_name("kiv_result_size"))) size_t kiv_result_size() {
  return result_bytes.size();
}
__attribute__((export_name("kiv_result_numbers"))) const int32_t *kiv_result_numbers() {
  return result_numbers.data();
}
__attribute__((export_name("kiv_result_count"))) size_t kiv_result_count() {
  return result_numbers.size();
}
__attribute__((export_name("kiv_result_messages"))) const char *kiv_result_messages() {
  return result_messages.data();
}
__attribute__((export_name("kiv_result_messages_size"))) size_t kiv_result_messages_size() {
  return result_messages.size();
}

// The messages from here on in the language of the tag `locale` ("en",
// "fr-FR"), French for any other.
__attribute__((export_name("kiv_language"))) void kiv_language(const char *locale, size_t size) {
  translate_into(language_of_tag(std::string_view(locale, size)).value_or(MessageLanguage::french));
}

// The toolchain's version into the result bytes.
__attribute__((export_name("kiv_version"))) void kiv_version() { result_bytes = KIV_VERSION; }

// The names of the token types, one a line in the legend's order, into the
// result bytes.
__attribute__((export_name("kiv_token_types"))) void kiv_token_types() {
  result_bytes.clear();
  for (const std::string &name : token_type_legend()) result_bytes += name + "\n";
}

// kiv fmt's bytes of `source` (`final_newline`: 1 true, 0 false, -1
// unset) into the result bytes, and its warnings (line, column) into the
// numbers; 0, or an errno whose reason is left in the result bytes.
__attribute__((export_name("kiv_format"))) int kiv_format(const char *source, size_t size,
                                                          int aligned, int final_newline,
                                                          int utf16) {
  return answered([&] {
    const std::string_view text(source, size);
    FormatSettings settings;
    settings.aligned = aligned != 0;
    if (final_newline >= 0) settings.final_newline = final_newline != 0;
    std::string formatted;
    if (const int error = format_source(text, settings, &formatted); error != 0) {
      result_bytes = reason_of(error);
      return error;
    }
    put_warnings(text, utf16 != 0);
    result_bytes = std::move(formatted);
    return 0;
  });
}

// The highlighted tokens of `source` into the numbers: line and column
// from 1, length, and the type's index in the server's legend, four a
// token; 0, or ENOMEM with its reason in the result bytes.
__attribute__((export_name("kiv_tokens"))) int kiv_tokens(const char *source, size_t size,
                                                          int utf16) {
  return answered([&] {
    SourceLexer lexer;
    if (!lexer.ok()) throw std::bad_alloc();
    Highlighter highlighter(lexer);
    const std::vector<std::string_view> lines = client_lines(std::string_view(source, size));
    for (size_t n = 0; n < lines.size(); ++n) {
      const std::string_view line = lines[n];
      highlighter.walk_line(line, n == 0, [&](const HighlightedToken &t) {
        const int32_t column = column_of(line, t.start, utf16 != 0);
        const int32_t end = column_of(line, t.start + t.length, utf16 != 0);
        result_numbers.insert(result_numbers.end(), {static_cast<int32_t>(n + 1), column,
                                                     end - column, static_cast<int32_t>(t.type)});
      });
    }
    return 0;
  });
}

// kiv conv `name` of `bytes` into the result bytes; 0, EINVAL for input it
// refuses (the reason in the result bytes), -1 for an unknown conversion,
// or ENOMEM with its reason.
__attribute__((export_name("kiv_conv"))) int kiv_conv(const char *name, size_t name_size,
                                                      const char *bytes, size_t size) {
  return answered([&] {
    const Conversion *c = conversion_named(std::string_view(name, name_size));
    if (c == nullptr) return -1;
    struct Input final : ConvInput {
      std::string_view rest;
      int64_t fill(char *block, int64_t room) override {
        const size_t n = std::min(rest.size(), static_cast<size_t>(room));
        std::memcpy(block, rest.data(), n);
        rest.remove_prefix(n);
        return static_cast<int64_t>(n);
      }
    } in;
    in.rest = std::string_view(bytes, size);
    // What does not fit is a refusal for want of memory, as kiv conv's.
    struct Output final : ConvOutput {
      std::string converted;
      bool put(std::string_view block) override {
        try {
          converted += block;
          return true;
        } catch (const std::bad_alloc &) {
          return false;
        }
      }
    } out;
    std::string reason;
    switch (convert_stream(*c, thread_environment(), in, out, &reason)) {
      case ConvResult::converted:
        result_bytes = std::move(out.converted);
        return 0;
      case ConvResult::refused:
        result_bytes = std::move(reason);
        return EINVAL;
      case ConvResult::unwritten:
        break;
    }
    throw std::bad_alloc();
  });
}

}  // extern "C"
