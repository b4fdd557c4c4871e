// From compiled patterns to a minimized DFA: Thompson's construction, byte
// classes, the subset construction and Moore's partition refinement.
#include <algorithm>
#include <bitset>
#include <map>

#include "lexer.h"

namespace kiv {
namespace {

using ByteSet = std::bitset<256>;

// One node type serves all three kinds; the fields a kind does not use stay at -1.
struct Node {
  enum Kind : uint8_t { set, split, accept } kind;
  int32_t set_id = -1;   // set: index into Nfa::sets
  int32_t out1 = -1;     // set and split
  int32_t out2 = -1;     // split
  int32_t rule = -1;     // accept
};

// A hole to fill: the out1 (which 1) or out2 (which 2) of a node.
struct Hole {
  // An index and not a pointer, because add may move the nodes when the vector grows.
  int32_t node;
  int which;
};

// A partly built automaton: its entry node and the exits that still lead nowhere. Whatever comes
// next in the pattern is joined on by filling those exits.
struct Frag {
  int32_t start;
  std::vector<Hole> holes;
};

// All patterns share this one automaton, with one entry in starts for each, so that the subset
// construction follows them all at once.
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

// Accepts lower-case digits only; 'A' gives -1 and makes the set malformed.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a byte set "[llhh...]" at s[i]; advances i past it.
bool read_set(std::string_view s, size_t *i, ByteSet *out) {
  size_t p = *i + 1;
  out->reset();
  while (p < s.size() && s[p] != ']') {
    // A range takes four digits, so a shorter remainder is refused before s is read past its end.
    if (p + 4 > s.size()) return false;
    int d[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = hex_digit(s[p + k]);
      if (d[k] < 0) return false;
    }
    // For "[3039]" the digits 3, 0, 3, 9 give lo = 48 and hi = 57, the bytes '0' to '9'.
    int lo = d[0] * 16 + d[1], hi = d[2] * 16 + d[3];
    if (lo > hi) return false;
    for (int b = lo; b <= hi; ++b) out->set(static_cast<size_t>(b));
    p += 4;
  }
  // Refuses a set without its closing bracket and one that holds no byte; *i moves only on
  // success.
  if (p >= s.size() || out->none()) return false;
  *i = p + 1;
  return true;
}

// Patterns are in postfix form: a set pushes a fragment and an operator combines those on top of
// the stack. "[6161][6262]." pushes 'a' and 'b', then joins them to match "ab". False means a
// malformed pattern, and the nodes already added stay in the automaton.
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
      // The right operand was pushed last, so it comes off first; the left one is changed in place
      // and becomes the result.
      Frag b = std::move(stack.back());
      stack.pop_back();
      Frag &a = stack.back();
      if (c == '.') {
        nfa->fill(a.holes, b.start);
        a.holes = std::move(b.holes);
      } else {
        // The split enters either branch, and the holes of both remain open, so whatever follows
        // is reached from each.
        int32_t n = nfa->add({Node::split, -1, a.start, b.start});
        a.start = n;
        a.holes.insert(a.holes.end(), b.holes.begin(), b.holes.end());
      }
    } else if (c == '*' || c == '+' || c == '?') {
      if (stack.empty()) return false;
      Frag &a = stack.back();
      // out1 enters the operand and out2 is the way past it, left as a hole.
      int32_t n = nfa->add({Node::split, -1, a.start, -1});
      if (c == '?') {
        a.holes.push_back({n, 2});
        a.start = n;
      } else {
        // The operand's exits return to the split, which either repeats it or leaves. '*' also
        // starts at the split and so allows zero passes; '+' keeps the operand's own start and
        // forces one.
        nfa->fill(a.holes, n);
        a.holes = {{n, 2}};
        if (c == '*') a.start = n;
      }
    } else {
      return false;
    }
  }
  // An empty pattern leaves no fragment, and "[6161][6262]" without an operator leaves two; both
  // are refused.
  if (stack.size() != 1) return false;
  Node acc{Node::accept};
  acc.rule = rule;
  nfa->fill(stack[0].holes, nfa->add(acc));
  nfa->starts.push_back(stack[0].start);
  return true;
}

// Partition of the 256 bytes into classes that no set tells apart.
void make_byte_classes(const Nfa &nfa, Dfa *dfa) {
  uint8_t cls[256] = {};
  int32_t count = 1;
  for (const ByteSet &set : nfa.sets) {
    // Bytes stay together only if they shared a class so far and this set treats them alike. After
    // the single set "[3039]", byte 0 has class 0, the digits have class 1 and count is 2. There
    // are at most 256 classes, so the numbers fit in uint8_t.
    std::map<std::pair<int, bool>, int> renumber;
    for (int b = 0; b < 256; ++b) {
      auto key = std::make_pair(int{cls[b]}, bool{set[static_cast<size_t>(b)]});
      auto it = renumber.emplace(key, static_cast<int>(renumber.size())).first;
      cls[b] = static_cast<uint8_t>(it->second);
    }
    count = static_cast<int32_t>(renumber.size());
  }
  std::copy(cls, cls + 256, dfa->byte_class);
  dfa->classes = count;
}

// The set and accept nodes reachable from `from` through splits, sorted.
std::vector<int32_t> closure(const Nfa &nfa, const std::vector<int32_t> &from,
                             std::vector<uint32_t> *mark, uint32_t stamp) {
  // A node is visited once per stamp, so loops of splits end, and a new stamp spares clearing
  // mark. Sorting gives equal sets equal vectors, which intern needs to recognise them.
  std::vector<int32_t> todo(from), out;
  while (!todo.empty()) {
    int32_t n = todo.back();
    todo.pop_back();
    if (n < 0 || (*mark)[static_cast<size_t>(n)] == stamp) continue;
    (*mark)[static_cast<size_t>(n)] = stamp;
    const Node &node = nfa.nodes[static_cast<size_t>(n)];
    if (node.kind == Node::split) {
      todo.push_back(node.out2);
      todo.push_back(node.out1);
    } else {
      out.push_back(n);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool subset_construction(const Nfa &nfa, Dfa *dfa) {
  // One byte stands for its whole class.
  std::vector<int32_t> rep(static_cast<size_t>(dfa->classes));
  // Going downwards leaves the smallest byte of each class in rep.
  for (int b = 255; b >= 0; --b) rep[dfa->byte_class[b]] = b;

  std::map<std::vector<int32_t>, int32_t> ids;
  std::vector<std::vector<int32_t>> sets;
  std::vector<uint32_t> mark(nfa.nodes.size(), 0);
  uint32_t stamp = 0;
  auto intern = [&](std::vector<int32_t> s) -> int32_t {
    auto it = ids.find(s);
    if (it != ids.end()) return it->second;
    int32_t id = static_cast<int32_t>(sets.size());
    ids.emplace(s, id);
    sets.push_back(std::move(s));
    return id;
  };
  // Must come first: the empty set gets number 0, which the transitions below use when nothing
  // moves. Without patterns the start state is this one too.
  intern({});  // the dead state
  dfa->start = intern(closure(nfa, nfa.starts, &mark, ++stamp));
  for (size_t s = 0; s < sets.size(); ++s) {
    // sets grows while the loop runs, and the test is repeated for each state, so the last
    // additions are counted too. Exactly kMaxDfaStates states still pass.
    if (static_cast<int32_t>(sets.size()) > kMaxDfaStates) return false;
    int32_t rule = -1;
    for (int32_t n : sets[s]) {
      const Node &node = nfa.nodes[static_cast<size_t>(n)];
      // When several patterns accept the same text, the one with the lowest index wins; -1 means
      // that none accepts.
      if (node.kind == Node::accept && (rule < 0 || node.rule < rule)) rule = node.rule;
    }
    dfa->accept.push_back(rule);
    for (int32_t c = 0; c < dfa->classes; ++c) {
      std::vector<int32_t> moved;
      for (int32_t n : sets[s]) {
        const Node &node = nfa.nodes[static_cast<size_t>(n)];
        if (node.kind == Node::set && nfa.sets[static_cast<size_t>(node.set_id)][static_cast<size_t>(rep[static_cast<size_t>(c)])])
          moved.push_back(node.out1);
      }
      // Entries are appended state by state and class by class, so the move from s on c is at
      // next[s * classes + c].
      dfa->next.push_back(moved.empty() ? 0 : intern(closure(nfa, moved, &mark, ++stamp)));
    }
  }
  dfa->states = static_cast<int32_t>(sets.size());
  return true;
}

// Moore's refinement: states start apart by what they accept and split
// until no class leads two states of one block to different blocks. The
// dead state keeps number 0.
void minimize(Dfa *dfa) {
  const int32_t n = dfa->states, k = dfa->classes;
  std::vector<int32_t> block(static_cast<size_t>(n));
  // Adding 1 puts the states that accept nothing in block 0 and those of rule r in block r + 1.
  for (int32_t s = 0; s < n; ++s) block[static_cast<size_t>(s)] = dfa->accept[static_cast<size_t>(s)] + 1;
  for (int32_t blocks = -1;;) {
    std::map<std::vector<int32_t>, int32_t> ids;
    std::vector<int32_t> next_block(static_cast<size_t>(n));
    for (int32_t s = 0; s < n; ++s) {
      // The state's own block leads the signature, so a pass can split blocks but never merge
      // them. An unchanged count therefore means that the partition is stable.
      std::vector<int32_t> sig{block[static_cast<size_t>(s)]};
      for (int32_t c = 0; c < k; ++c) sig.push_back(block[static_cast<size_t>(dfa->next[static_cast<size_t>(s * k + c)])]);
      next_block[static_cast<size_t>(s)] = ids.emplace(std::move(sig), static_cast<int32_t>(ids.size())).first->second;
    }
    block.swap(next_block);
    if (static_cast<int32_t>(ids.size()) == blocks) break;
    blocks = static_cast<int32_t>(ids.size());
  }
  // Number the blocks so that the dead state's block is 0, the others in
  // order of first appearance: the result does not depend on map order.
  std::vector<int32_t> number(static_cast<size_t>(n), -1);
  int32_t count = 0;
  number[static_cast<size_t>(block[0])] = count++;
  for (int32_t s = 0; s < n; ++s)
    if (number[static_cast<size_t>(block[static_cast<size_t>(s)])] < 0) number[static_cast<size_t>(block[static_cast<size_t>(s)])] = count++;
  std::vector<int32_t> next(static_cast<size_t>(count * k)), accept(static_cast<size_t>(count));
  for (int32_t s = 0; s < n; ++s) {
    int32_t b = number[static_cast<size_t>(block[static_cast<size_t>(s)])];
    // States of one block agree on accept and on the blocks they lead to, so writing the same row
    // again for each of them changes nothing.
    accept[static_cast<size_t>(b)] = dfa->accept[static_cast<size_t>(s)];
    for (int32_t c = 0; c < k; ++c)
      next[static_cast<size_t>(b * k + c)] = number[static_cast<size_t>(block[static_cast<size_t>(dfa->next[static_cast<size_t>(s * k + c)])])];
  }
  dfa->start = number[static_cast<size_t>(block[static_cast<size_t>(dfa->start)])];
  dfa->states = count;
  dfa->next.swap(next);
  dfa->accept.swap(accept);
}

}  // namespace

// A pattern's index is its rule number, the value found in accept. *out is assigned only on
// success, so a failed build leaves the caller's tables as they were.
DfaStatus build_dfa(const std::vector<std::string_view> &patterns, Dfa *out) {
  Nfa nfa;
  for (size_t r = 0; r < patterns.size(); ++r)
    if (!add_pattern(&nfa, patterns[r], static_cast<int32_t>(r))) return DfaStatus::bad_form;
  Dfa dfa;
  make_byte_classes(nfa, &dfa);
  if (!subset_construction(nfa, &dfa)) return DfaStatus::too_many_states;
  minimize(&dfa);
  *out = std::move(dfa);
  return DfaStatus::ok;
}

}  // namespace kiv
