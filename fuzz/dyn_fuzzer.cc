// The dyn operations against a plain model built on std::string: a random
// sequence of operations on one record, its bytes compared with the
// model's after each.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kiv.h"
#include "test_support.h"

namespace {

struct env e;

std::string str(const dyn &d) { return std::string(d.data, static_cast<size_t>(d.len)); }

// The model: a text as items split at a separator (0: no separator).
std::vector<std::string> split(const std::string &s, char sep, bool has_sep) {
  return has_sep ? kiv_test::split(s, sep) : std::vector<std::string>{s};
}

std::string join(const std::vector<std::string> &items, char sep) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? std::string(1, sep) : "") + items[i];
  return s;
}

std::string model_field(const std::string &s, int field, int value, char fs, char vs, int count) {
  if (field < 1 || value < 0) return "";
  std::vector<std::string> fields = split(s, fs, true);
  if (count < 1) count = 1;
  if (static_cast<size_t>(field) > fields.size()) return "";
  if (value == 0) {
    size_t last = std::min(fields.size(), static_cast<size_t>(field - 1 + count));
    return join(std::vector<std::string>(fields.begin() + field - 1,
                                         fields.begin() + static_cast<long>(last)),
                fs);
  }
  std::vector<std::string> values = split(fields[static_cast<size_t>(field - 1)], vs, vs != 0);
  if (static_cast<size_t>(value) > values.size()) return "";
  size_t last = std::min(values.size(), static_cast<size_t>(value - 1 + count));
  return join(std::vector<std::string>(values.begin() + value - 1,
                                       values.begin() + static_cast<long>(last)),
              vs);
}

std::string model_store(const std::string &s, int field, int value, const std::string &bytes,
                        char fs, char vs) {
  std::vector<std::string> fields = split(s, fs, true);
  while (fields.size() < static_cast<size_t>(field)) fields.push_back("");
  std::string &f = fields[static_cast<size_t>(field - 1)];
  if (value == 0) {
    f = bytes;
  } else {
    std::vector<std::string> values = split(f, vs, true);
    while (values.size() < static_cast<size_t>(value)) values.push_back("");
    values[static_cast<size_t>(value - 1)] = bytes;
    f = join(values, vs);
  }
  return join(fields, fs);
}

std::vector<std::string> model_items(const std::string &s, char sep) {
  std::vector<std::string> items = split(s, sep, true);
  if (!s.empty() && s.back() == sep) items.pop_back();  // no empty item after a final separator
  if (s.empty()) items.clear();
  return items;
}

std::string replace_all(const std::string &s, const std::string &from, const std::string &to,
                        int limit) {
  if (from.empty()) return s;
  std::string out;
  size_t at = 0;
  int done = 0;
  for (size_t p; (limit == 0 || done < limit) && (p = s.find(from, at)) != std::string::npos;
       ++done) {
    out += s.substr(at, p - at) + to;
    at = p + from.size();
  }
  return out + s.substr(at);
}

// Written apart from the library's parser on purpose: the standard
// conversion of the magnitude, with the sign and range rules spelled out.
int64_t model_number(const std::string &t) {
  std::string digits = t;
  bool neg = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)end;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (error != std::errc() || magnitude > limit) return 0;
  return neg ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

char separator(Bytes &in) {
  static const char seps[] = {'\xfe', '\xfd', '\n', ','};
  return seps[in.byte() % 4];
}

// A short text, NUL-free: the operations that take one read it up to its NUL.
std::string needle(Bytes &in) {
  std::string t = in.text(3);
  std::replace(t.begin(), t.end(), '\0', 'x');
  return t;
}

// One run: a record under test beside its model, and a record for results.
class Run {
 public:
  explicit Run(Bytes &in) : in(in) {
    dynInit(&e, &d, 0);
    dynInit(&e, &out, 0);
  }
  ~Run() {
    dynFree(&e, &d);
    dynFree(&e, &out);
  }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  // One operation, then the record compared with the model.
  void step() {
    // ORDER: the corpus picks operations by their place here.
    static constexpr void (Run::*kOperations[])() = {&Run::let,
                                                     &Run::concat,
                                                     &Run::store,
                                                     &Run::take_field,
                                                     &Run::remove_items,
                                                     &Run::substring,
                                                     &Run::erase,
                                                     &Run::change,
                                                     &Run::index_of,
                                                     &Run::locate_and_count,
                                                     &Run::pad,
                                                     &Run::trim,
                                                     &Run::extract_number,
                                                     &Run::set_len};
    (this->*kOperations[in.byte() % std::size(kOperations)])();
    FUZZ_CHECK(str(d) == model);
    FUZZ_CHECK(d.data[d.len] == 0 && out.data[out.len] == 0);
  }

 private:
  // dynLet: the record takes a new text.
  void let() {
    model = in.text(24);
    dynLet(&e, &d, model.data(), static_cast<int32_t>(model.size()));
  }

  // dynConcatSz: a text added at the end.
  void concat() {
    std::string t = in.text(12);
    dynConcatSz(&e, &d, t.data(), static_cast<int32_t>(t.size()));
    model += t;
  }

  // dynStoreSz: one field or value replaced, the record grown to hold it.
  void store() {
    int field = in.range(1, 6), value = in.range(0, 3);
    char fs = separator(in), vs = separator(in);
    if (fs == vs) return;
    std::string t = in.text(6);
    FUZZ_CHECK(dynStoreSz(&e, &d, field, value, t.data(), static_cast<int32_t>(t.size()), fs, vs) ==
               0);
    model = model_store(model, field, value, t, fs, vs);
  }

  // dynField: fields or values taken out, counted from any place.
  void take_field() {
    int field = in.range(-1, 6), value = in.range(-1, 4), count = in.range(0, 3);
    char fs = separator(in), vs = separator(in);
    if (fs == vs) return;
    dynField(&e, &d, &out, field, value, fs, vs, count);
    FUZZ_CHECK(str(out) == model_field(model, field, value, fs, vs, count));
  }

  // dynRemove: the items taken one by one from the start.
  void remove_items() {
    char sep = separator(in);
    std::vector<std::string> got;
    dynRemove(&e, &d, nullptr, 0, -1);
    while (dynRemove(&e, &d, &out, sep, 0) >= 0) got.push_back(str(out));
    FUZZ_CHECK(got == model_items(model, sep));
  }

  // dynSubstr: bytes by position.
  void substring() {
    int start = in.range(-2, 12), count = in.range(-1, 12);
    dynSubstr(&e, &d, &out, start, count, 1, 0, 0, 0);
    std::string want = start < 0 || count < 0 || static_cast<size_t>(start) >= model.size()
                           ? ""
                           : model.substr(static_cast<size_t>(start), static_cast<size_t>(count));
    FUZZ_CHECK(str(out) == want);
  }

  // dynErase: every occurrence of a text removed.
  void erase() {
    std::string t = needle(in);
    dynErase(&e, &d, t.c_str());
    model = replace_all(model, t, "", 0);
  }

  // dynChange: occurrences of a text replaced, up to a count.
  void change() {
    std::string from = needle(in), to = needle(in);
    int count = in.range(0, 2);
    dynChange(&e, &d, from.c_str(), to.c_str(), count);
    model = replace_all(model, from, to, count);
  }

  // dynIndexSz: the n-th occurrence of a text.
  void index_of() {
    std::string t = needle(in);
    int occurrence = in.range(0, 3);
    size_t at = std::string::npos;
    if (!t.empty() && occurrence > 0) {
      at = model.find(t);
      for (int i = 1; i < occurrence && at != std::string::npos; ++i) at = model.find(t, at + 1);
    }
    int want = at == std::string::npos ? -1 : static_cast<int>(at);
    FUZZ_CHECK(dynIndexSz(&e, &d, t.data(), static_cast<int32_t>(t.size()), occurrence) == want);
  }

  // dynLocateSz and dynDcount: a value found by its text, and values counted.
  void locate_and_count() {
    std::string t = needle(in);
    int field = in.range(1, 4);
    char fs = separator(in), vs = separator(in);
    if (fs == vs) return;
    std::vector<std::string> fields = split(model, fs, true);
    int want = 0;
    if (static_cast<size_t>(field) <= fields.size()) {
      std::vector<std::string> values = split(fields[static_cast<size_t>(field - 1)], vs, true);
      auto it = std::find(values.begin(), values.end(), t);
      if (it != values.end()) want = static_cast<int>(it - values.begin()) + 1;
    }
    FUZZ_CHECK(dynLocateSz(&e, &d, t.c_str(), vs, field, fs) == want);
    std::string f = model_field(model, field, 0, fs, vs, 1);
    int count = f.empty() ? 0 : static_cast<int>(std::count(f.begin(), f.end(), vs)) + 1;
    FUZZ_CHECK(dynDcount(&e, &d, vs, field, fs) == count);
  }

  // dynFmt: padded to a width, left or right.
  void pad() {
    int width = in.range(0, 40);
    bool right = in.byte() % 2;
    dynFmt(&e, &d, &out, right ? "R" : "L", "*", width);
    std::string pad(
        model.size() < static_cast<size_t>(width) ? static_cast<size_t>(width) - model.size() : 0,
        '*');
    FUZZ_CHECK(str(out) == (right ? pad + model : model + pad));
  }

  // dynTrim: blanks cut from either end.
  void trim() {
    int mode = in.range(1, 3);
    dynTrim(&e, &d, &out, " \t", mode);
    size_t b = 0, end = model.size();
    if (mode & 1) b = std::min(model.find_first_not_of(" \t"), model.size());
    if (mode & 2)
      end = std::max(b, model.find_last_not_of(" \t") == std::string::npos
                            ? b
                            : model.find_last_not_of(" \t") + 1);
    FUZZ_CHECK(str(out) == model.substr(b, end - b));
  }

  // dynExtractSubFieldAsNumber: a value read as a number.
  void extract_number() {
    int field = in.range(1, 4), value = in.range(0, 3);
    int64_t got = dynExtractSubFieldAsNumber(&e, &d, field, value, &out);
    std::string want = model_field(model, field, value, '\xfe', '\xfd', 1);
    FUZZ_CHECK(str(out) == want && got == model_number(want));
  }

  // dynSetLen: the length set, shorter or longer.
  void set_len() {
    int len = in.range(-1, 30);
    FUZZ_CHECK(dynSetLen(&e, &d, len) == 0);
    if (len < 0) len = 0;
    if (static_cast<size_t>(len) <= model.size())
      model.resize(static_cast<size_t>(len));
    else
      model = str(d);  // bytes past the old length are the record's own
    FUZZ_CHECK(d.len == len);
  }

  Bytes &in;
  dyn d, out;
  std::string model;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (init_env(&e), true);
  (void)ready;
  Bytes in(data, size);
  Run run(in);
  for (int steps = 0; !in.empty() && steps < 64; ++steps) run.step();
  return 0;
}
