// Helpers for the tests: a ready environment and records that free
// themselves.
#ifndef KIV_TEST_SUPPORT_H
#define KIV_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "kiv.h"

namespace kiv_test {

inline struct env *test_env() {
  static struct env e;
  static bool ready = (init_env(&e), true);
  (void)ready;
  return &e;
}

// A dyn owned by the test: made on construction, freed on destruction.
class Dyn {
 public:
  explicit Dyn(const std::string &text = "") {
    dynInit(test_env(), &d_, 0);
    set(text);
  }
  ~Dyn() { dynFree(test_env(), &d_); }
  Dyn(const Dyn &) = delete;
  Dyn &operator=(const Dyn &) = delete;

  void set(const std::string &text) {
    dynLet(test_env(), &d_, text.data(), static_cast<int32_t>(text.size()));
  }
  std::string str() const { return std::string(d_.data, static_cast<size_t>(d_.len)); }
  dyn *operator&() { return &d_; }
  dyn *get() { return &d_; }
  const dyn *get() const { return &d_; }
  dyn *operator->() { return &d_; }

 private:
  dyn d_;
};

// The pieces of s between separators (an empty s is one empty piece).
inline std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t p; (p = s.find(sep, at)) != std::string::npos; at = p + 1)
    out.push_back(s.substr(at, p - at));
  out.push_back(s.substr(at));
  return out;
}

// Field and value marks as text, for building records in tests.
inline const std::string FM = "\xfe";
inline const std::string VM = "\xfd";

}  // namespace kiv_test

#endif
