// From compiled patterns to a minimized DFA: Thompson's construction, byte
// classes, the subset construction and Moore's partition refinement.
#include <algorithm>
#include <bitset>
#include <iterator>
#include <unordered_map>

#include "dfa.h"
#include "digits.h"

namespace kiv {
namespace {

using ByteSet = std::bitset<256>;

struct Node {
  enum Kind : uint8_t { set, fork, accept } kind;
  int32_t set_id = -1;  // set: index into Nfa::sets
  int32_t out1 = -1;    // set and fork
  int32_t out2 = -1;    // fork
  int32_t rule = -1;    // accept
};

// A hole to fill: the out1 (which 1) or out2 (which 2) of a node.
struct Hole {
  int32_t node;
  int which;
};

struct Frag {
  int32_t start;
  std::vector<Hole> holes;
};

struct Nfa {
  std::vector<Node> nodes;
  std::vector<ByteSet> sets;
  std::vector<int32_t> starts;

  int32_t add(Node n) {
    nodes.push_back(n);
    return static_cast<int32_t>(nodes.size()) - 1;
  }
  void fill(const std::vector<Hole> &holes, int32_t to) {
    for (const Hole &h : holes) (h.which == 1 ? nodes[h.node].out1 : nodes[h.node].out2) = to;
  }
};

// Reads a byte set "[llhh...]" at s[i]; advances i past it.
bool read_set(std::string_view s, size_t *i, ByteSet *out) {
  size_t p = *i + 1;
  out->reset();
  while (p < s.size() && s[p] != ']') {
    if (p + 4 > s.size()) return false;
    int d[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = hex_digit(s[p + k], HexLetters::lower);
      if (d[k] < 0) return false;
    }
    int lo = d[0] * 16 + d[1], hi = d[2] * 16 + d[3];
    if (lo > hi) return false;
    for (int b = lo; b <= hi; ++b) out->set(static_cast<size_t>(b));
    p += 4;
  }
  if (p >= s.size() || out->none()) return false;
  *i = p + 1;
  return true;
}

bool add_pattern(Nfa *nfa, std::string_view s, int32_t rule) {
  std::vector<Frag> stack;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '[') {
      ByteSet set;
      if (!read_set(s, &i, &set)) return false;
      nfa->sets.push_back(set);
      int32_t n = nfa->add({Node::set, static_cast<int32_t>(nfa->sets.size()) - 1});
      stack.push_back({n, {{n, 1}}});
      continue;
    }
    ++i;
    if (c == '.' || c == '|') {
      if (stack.size() < 2) return false;
      Frag b = std::move(stack.back());
      stack.pop_back();
      Frag &a = stack.back();
      if (c == '.') {
        nfa->fill(a.holes, b.start);
        a.holes = std::move(b.holes);
      } else {
        int32_t n = nfa->add({Node::fork, -1, a.start, b.start});
        a.start = n;
        a.holes.insert(a.holes.end(), b.holes.begin(), b.holes.end());
      }
    } else if (c == '*' || c == '+' || c == '?') {
      if (stack.empty()) return false;
      Frag &a = stack.back();
      int32_t n = nfa->add({Node::fork, -1, a.start, -1});
      if (c == '?') {
        a.holes.push_back({n, 2});
        a.start = n;
      } else {
        nfa->fill(a.holes, n);
        a.holes = {{n, 2}};
        if (c == '*') a.start = n;
      }
    } else {
      return false;
    }
  }
  if (stack.size() != 1) return false;
  Node acc{Node::accept};
  acc.rule = rule;
  nfa->fill(stack[0].holes, nfa->add(acc));
  nfa->starts.push_back(stack[0].start);
  return true;
}

// Partition of the 256 bytes into classes that no set tells apart: each
// set splits every class into its bytes inside and outside the set.
void make_byte_classes(const Nfa &nfa, Dfa *dfa) {
  uint8_t cls[256] = {};
  int32_t count = 1;
  for (const ByteSet &set : nfa.sets) {
    int16_t renumber[512];  // (old class, inside) -> new class
    std::fill(std::begin(renumber), std::end(renumber), int16_t{-1});
    int32_t next = 0;
    for (int b = 0; b < 256; ++b) {
      int16_t &id = renumber[2 * cls[b] + (set[b] ? 1 : 0)];
      if (id < 0) id = static_cast<int16_t>(next++);
      cls[b] = static_cast<uint8_t>(id);
    }
    count = next;
  }
  std::copy(cls, cls + 256, dfa->byte_class);
  dfa->classes = count;
}

struct VectorHash {
  size_t operator()(const std::vector<int32_t> &v) const {
    size_t h = v.size();
    for (int32_t x : v) h = h * 1000003u ^ static_cast<size_t>(x);
    return h;
  }
};

// The subset construction, one DFA state per set of NFA states that can be
// active together; only set and accept nodes are kept in those sets.
class SubsetBuilder {
 public:
  SubsetBuilder(const Nfa &nfa, Dfa *dfa) : nfa_(nfa), dfa_(dfa), mark_(nfa.nodes.size(), 0) {
    // The classes each byte set holds, found through one byte per class.
    std::vector<int32_t> rep(static_cast<size_t>(dfa->classes));
    for (int b = 255; b >= 0; --b) rep[dfa->byte_class[b]] = b;
    set_classes_.resize(nfa.sets.size());
    for (size_t i = 0; i < nfa.sets.size(); ++i)
      for (int32_t c = 0; c < dfa->classes; ++c)
        if (nfa.sets[i][rep[c]]) set_classes_[i].push_back(c);
    moved_.resize(static_cast<size_t>(dfa->classes));
  }

  bool run() {
    intern({});  // the dead state
    dfa_->start = intern(closure(nfa_.starts));
    for (size_t s = 0; s < states_.size(); ++s) {
      if (static_cast<int32_t>(states_.size()) > kMaxDfaStates) return false;
      expand(s);
    }
    dfa_->states = static_cast<int32_t>(states_.size());
    return true;
  }

 private:
  // The state of a set of nodes; a set seen before is found without a copy.
  int32_t intern(const std::vector<int32_t> &set) {
    auto it = ids_.find(set);
    if (it == ids_.end()) {
      it = ids_.emplace(set, static_cast<int32_t>(states_.size())).first;
      states_.push_back(&it->first);
    }
    return it->second;
  }

  // The set and accept nodes reachable from `from` through forks, sorted.
  // The result lives in a buffer that the next call reuses.
  const std::vector<int32_t> &closure(const std::vector<int32_t> &from) {
    ++stamp_;
    todo_.assign(from.begin(), from.end());
    closure_.clear();
    while (!todo_.empty()) {
      int32_t n = todo_.back();
      todo_.pop_back();
      if (n < 0 || mark_[n] == stamp_) continue;
      mark_[n] = stamp_;
      const Node &node = nfa_.nodes[n];
      if (node.kind == Node::fork) {
        todo_.push_back(node.out2);
        todo_.push_back(node.out1);
      } else {
        closure_.push_back(n);
      }
    }
    std::sort(closure_.begin(), closure_.end());
    return closure_;
  }

  // Fills the row of DFA state s: its accepted pattern and its moves.
  void expand(size_t s) {
    int32_t rule = -1;
    for (std::vector<int32_t> &m : moved_) m.clear();
    for (int32_t n : *states_[s]) {
      const Node &node = nfa_.nodes[n];
      if (node.kind == Node::accept && (rule < 0 || node.rule < rule)) rule = node.rule;
      if (node.kind == Node::set)
        for (int32_t c : set_classes_[node.set_id]) moved_[c].push_back(node.out1);
    }
    dfa_->accept.push_back(rule);
    for (const std::vector<int32_t> &m : moved_) dfa_->next.push_back(m.empty() ? 0 : target(m));
  }

  // The state a move to `moved` reaches. Many moves reach the same nodes
  // (every letter, say, that no keyword starts with), so the state is kept
  // per move set and the closure is taken once.
  int32_t target(const std::vector<int32_t> &moved) {
    auto it = targets_.find(moved);
    if (it == targets_.end()) it = targets_.emplace(moved, intern(closure(moved))).first;
    return it->second;
  }

  const Nfa &nfa_;
  Dfa *dfa_;
  std::vector<uint32_t> mark_;
  uint32_t stamp_ = 0;
  std::vector<std::vector<int32_t>> set_classes_;
  std::vector<std::vector<int32_t>> moved_;  // per class, the nodes a move reaches
  std::vector<int32_t> todo_, closure_;      // closure's work and result
  std::unordered_map<std::vector<int32_t>, int32_t, VectorHash> ids_;
  std::unordered_map<std::vector<int32_t>, int32_t, VectorHash> targets_;  // move set -> state
  std::vector<const std::vector<int32_t> *> states_;
};

// Moore's refinement: states start apart by what they accept and split
// until no class leads two states of one block to different blocks. Each
// round sorts the states by (block, blocks of their moves). The dead state
// keeps number 0; the others are numbered by first appearance, so the
// result does not depend on the sort.
void minimize(Dfa *dfa) {
  const size_t n = static_cast<size_t>(dfa->states), k = static_cast<size_t>(dfa->classes);
  std::vector<int32_t> block(n), signature(n * (k + 1)), order(n);
  for (size_t s = 0; s < n; ++s) block[s] = dfa->accept[s] + 1;
  for (size_t blocks = 0;;) {
    for (size_t s = 0; s < n; ++s) {
      int32_t *sig = &signature[s * (k + 1)];
      sig[0] = block[s];
      for (size_t c = 0; c < k; ++c) sig[c + 1] = block[dfa->next[s * k + c]];
    }
    auto sig_of = [&](int32_t s) { return signature.data() + static_cast<size_t>(s) * (k + 1); };
    auto less = [&](int32_t a, int32_t b) {
      return std::lexicographical_compare(sig_of(a), sig_of(a) + k + 1, sig_of(b),
                                          sig_of(b) + k + 1);
    };
    for (size_t s = 0; s < n; ++s) order[s] = static_cast<int32_t>(s);
    std::sort(order.begin(), order.end(), less);
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 && less(order[i - 1], order[i])) ++count;
      block[order[i]] = static_cast<int32_t>(count);
    }
    if (++count == blocks) break;
    blocks = count;
  }
  std::vector<int32_t> number(n, -1);
  int32_t count = 0;
  number[block[0]] = count++;
  for (size_t s = 0; s < n; ++s)
    if (number[block[s]] < 0) number[block[s]] = count++;
  std::vector<int32_t> next(static_cast<size_t>(count) * k), accept(static_cast<size_t>(count));
  for (size_t s = 0; s < n; ++s) {
    size_t b = static_cast<size_t>(number[block[s]]);
    accept[b] = dfa->accept[s];
    for (size_t c = 0; c < k; ++c) next[b * k + c] = number[block[dfa->next[s * k + c]]];
  }
  dfa->start = number[block[dfa->start]];
  dfa->states = count;
  dfa->next.swap(next);
  dfa->accept.swap(accept);
}

}  // namespace

DfaStatus build_dfa(const std::vector<std::string_view> &patterns, Dfa *out) {
  Nfa nfa;
  for (size_t r = 0; r < patterns.size(); ++r)
    if (!add_pattern(&nfa, patterns[r], static_cast<int32_t>(r))) return DfaStatus::bad_form;
  Dfa dfa;
  make_byte_classes(nfa, &dfa);
  if (!SubsetBuilder(nfa, &dfa).run()) return DfaStatus::too_many_states;
  minimize(&dfa);
  *out = std::move(dfa);
  return DfaStatus::ok;
}

}  // namespace kiv
