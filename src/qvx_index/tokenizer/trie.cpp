// Building the byte trie over a vocabulary (the lookups are inline in
// internal.h: they are on every word's path): first a plain tree, each
// node's children side by side, then the double array laid out from it.

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>

#include "qvx_index/tokenizer/internal.h"

namespace qvx::qvx_index::tokenizer {
namespace {

struct Tree {
  struct Node {
    uint32_t first = 0;  // the first child; the children follow it
    uint32_t value = ByteTrie::kNone;
    uint32_t count = 0;
  };
  std::vector<Node> nodes;      // the root first
  std::vector<uint8_t> labels;  // the byte leading to each node, ascending among siblings
};

// The keys' tree, breadth first.
Tree build_tree(const std::vector<ByteTrie::Key>& given, bool last_wins, std::vector<size_t>* lens, size_t* top) {
    using Node = Tree::Node;
    // The keys are views of a large file in its own order: reading them
    // byte by byte would jump all over it. The first bytes of each key,
    // kept beside it, serve nearly every step.
    struct Item {
      uint64_t head[2];  // the first 16 bytes, big-endian, zero-padded
      const char* text;
      uint32_t len, id;
      // The byte at d plus one, or 0 where the key ends: keys that end sort first.
      unsigned at(size_t d) const {
        if (d >= len) return 0;
        return 1u + (d < 16 ? static_cast<unsigned char>(head[d / 8] >> (56 - 8 * (d % 8)))
                            : static_cast<unsigned char>(text[d]));
      }
    };
    std::vector<Item> items(given.size()), scratch(given.size());
    size_t bytes = 0;
    for (size_t k = 0; k < given.size(); ++k) {
      bytes += given[k].text.size();
      Item& o = items[k];
      o.text = given[k].text.data();
      o.len = static_cast<uint32_t>(given[k].text.size());
      o.id = given[k].id;
      unsigned char b[16] = {};
      std::memcpy(b, o.text, std::min<size_t>(16, o.len));
      uint64_t h0 = 0, h1 = 0;
      for (int i = 0; i < 8; ++i) h0 = h0 << 8 | b[i];
      for (int i = 8; i < 16; ++i) h1 = h1 << 8 | b[i];
      o.head[0] = h0;
      o.head[1] = h1;
    }
    // Breadth-first over ranges of keys that share a prefix, each range
    // sorted by its next byte as it is met (stably, so equal keys keep the
    // order they were given in): a node's children are appended side by
    // side, with no per-node lists (the vocabularies are large).
    Tree tree;
    tree.nodes.assign(1, Node{});
    tree.labels.assign(1, 0);
    // A node per byte at most; pages never reached are never touched.
    tree.nodes.reserve(bytes + 1);
    tree.labels.reserve(bytes + 1);
    if (lens) lens->reserve(lens->size() + given.size());
    struct Range {
      uint32_t node;
      uint32_t begin, end, depth;
    };
    std::deque<Range> queue{{0, 0, static_cast<uint32_t>(items.size()), 0}};
    auto add_child = [&](unsigned char c) {
      tree.nodes.push_back(Node{});
      tree.labels.push_back(c);
      return static_cast<uint32_t>(tree.nodes.size() - 1);
    };
    while (!queue.empty()) {
      const Range r = queue.front();
      queue.pop_front();
      Item* const b = items.data() + r.begin;
      const size_t n = r.end - r.begin, depth = r.depth;
      if (n == 1 && b[0].len > depth) {
        // One key left: a chain of single children down to its end.
        uint32_t node = r.node;
        const Item& it = b[0];
        for (size_t d = depth; d < it.len; ++d) {
          const uint32_t child = add_child(static_cast<unsigned char>(it.at(d) - 1));
          tree.nodes[node].first = child;
          tree.nodes[node].count = 1;
          node = child;
        }
        tree.nodes[node].value = it.id;
        if (lens) lens->push_back(it.len);
        if (top) *top = std::max<size_t>(*top, size_t{it.id} + 1);
        continue;
      }
      // Sorted by the next byte, stably; keys that end here come first.
      if (n <= 32) {
        for (size_t k = 1; k < n; ++k) {  // insertion sort: stable, and no buffer per range
          const Item it = b[k];
          const unsigned c = it.at(depth);
          size_t j = k;
          for (; j > 0 && b[j - 1].at(depth) > c; --j) b[j] = b[j - 1];
          b[j] = it;
        }
      } else {
        size_t count[258] = {};
        for (size_t k = 0; k < n; ++k) ++count[b[k].at(depth) + 1];
        for (int c = 0; c < 257; ++c) count[c + 1] += count[c];
        for (size_t k = 0; k < n; ++k) scratch[count[b[k].at(depth)]++] = b[k];
        std::copy(scratch.begin(), scratch.begin() + static_cast<long>(n), b);
      }
      size_t ended = 0;
      while (ended < n && b[ended].len == depth) ++ended;
      if (ended) {
        const uint32_t v = b[last_wins ? ended - 1 : 0].id;
        tree.nodes[r.node].value = v;
        if (lens) lens->push_back(depth);
        if (top) *top = std::max<size_t>(*top, size_t{v} + 1);
      }
      Item* const rest = b + ended;
      const size_t m = n - ended;
      if (m == 0) continue;
      const auto first = static_cast<uint32_t>(tree.nodes.size());
      uint32_t kids = 0;
      for (size_t i = 0; i < m;) {
        const unsigned c = rest[i].at(depth);
        size_t g = i + 1;
        while (g < m && rest[g].at(depth) == c) ++g;
        const uint32_t child = add_child(static_cast<unsigned char>(c - 1));
        queue.push_back({child, static_cast<uint32_t>(r.begin + ended + i), static_cast<uint32_t>(r.begin + ended + g),
                         static_cast<uint32_t>(depth + 1)});
        ++kids;
        i = g;
      }
      tree.nodes[r.node].first = first;
      tree.nodes[r.node].count = kids;
    }
    return tree;
  }

// Lays the tree out as a double array, in blocks of 256 units (a base's
// children, base ^ byte, stay inside its block). Nodes are placed depth
// first and each node's children as near to it as a free place allows: a
// chain of single children (the tail of most tokens) then lies in
// consecutive units, so that a walk down it reads one or two cache lines
// instead of one per byte. Only the last few blocks are searched for room;
// older ones keep their holes, which bounds the search.
class Layout {
 public:
  using Unit = ByteTrie::Unit;
  std::vector<Unit> units;
  std::vector<uint32_t> values;

  explicit Layout(size_t nodes) {
    units.reserve(nodes + nodes / 4 + 512);
    values.reserve(units.capacity());
    add_block();
    take(ByteTrie::kRoot);
  }

  // A base at which every label of `labels` lands on a free unit, looked
  // for first in the block of `near`, just after it.
  uint32_t find_base(const uint8_t* labels, uint32_t count, uint32_t near) {
    const uint32_t home = near / 256;
    if (is_open(home))
      if (auto b = base_in(home, (near + 1) % 256, labels, count)) return *b;
    for (size_t k = open_.size(); k-- > 0;)
      if (open_[k] != home)
        if (auto b = base_in(open_[k], 0, labels, count)) return *b;
    const uint32_t blk = add_block();
    return (blk * 256) ^ labels[0];
  }

  void take(uint32_t u) {
    const uint32_t blk = u / 256;
    uint64_t* m = free_[blk].data();
    m[(u % 256) / 64] &= ~(uint64_t{1} << (u % 64));
    if (!(m[0] | m[1] | m[2] | m[3])) open_.erase(std::remove(open_.begin(), open_.end(), blk), open_.end());
  }

 private:
  static constexpr size_t kOpenBlocks = 16;
  std::vector<std::array<uint64_t, 4>> free_;  // per block, a bit per free unit
  std::vector<uint32_t> open_;                 // blocks searched for room, oldest first

  bool is_free(uint32_t blk, uint32_t at) const { return free_[blk][at / 64] >> (at % 64) & 1; }
  bool is_open(uint32_t blk) const { return std::find(open_.begin(), open_.end(), blk) != open_.end(); }

  uint32_t add_block() {
    const auto blk = static_cast<uint32_t>(free_.size());
    free_.push_back({~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}});
    units.resize(units.size() + 256);
    values.resize(values.size() + 256, ByteTrie::kNone);
    open_.push_back(blk);
    if (open_.size() > kOpenBlocks) open_.erase(open_.begin());
    return blk;
  }

  // The next free unit of `blk` at or after `from`, or 256.
  uint32_t next_free(uint32_t blk, uint32_t from) const {
    for (uint32_t w = from / 64; w < 4; ++w) {
      uint64_t m = free_[blk][w];
      if (w == from / 64) m &= ~uint64_t{0} << (from % 64);
      if (m) return w * 64 + static_cast<uint32_t>(__builtin_ctzll(m));
    }
    return 256;
  }

  // A base whose labels all land on free units of `blk`, trying the free
  // units from `from` (below 256) on, then those before it.
  std::optional<uint32_t> base_in(uint32_t blk, uint32_t from, const uint8_t* labels, uint32_t count) const {
    auto fits = [&](uint32_t e) {
      const uint32_t b = e ^ labels[0];
      for (uint32_t k = 1; k < count; ++k)
        if (!is_free(blk, b ^ labels[k])) return false;
      return true;
    };
    for (uint32_t e = next_free(blk, from); e < 256; e = next_free(blk, e + 1))
      if (fits(e)) return (blk * 256 + e) ^ labels[0];
    for (uint32_t e = next_free(blk, 0); e < from; e = next_free(blk, e + 1))
      if (fits(e)) return (blk * 256 + e) ^ labels[0];
    return std::nullopt;
  }
};

}  // namespace

void ByteTrie::build(const std::vector<Key>& given, bool last_wins, std::vector<size_t>* lens, size_t* top) {
  const Tree tree = build_tree(given, last_wins, lens, top);
  Layout out(tree.nodes.size());
  // (tree node, its unit), depth first: a node's subtree is laid out
  // before its next sibling's.
  std::vector<std::pair<uint32_t, uint32_t>> stack{{0, kRoot}};
  while (!stack.empty()) {
    const auto [n, u] = stack.back();
    stack.pop_back();
    const Tree::Node& nd = tree.nodes[n];
    uint32_t base = 0;
    if (nd.count) {
      const uint8_t* labels = tree.labels.data() + nd.first;
      base = out.find_base(labels, nd.count, u);
      for (uint32_t k = 0; k < nd.count; ++k) {
        const uint32_t t = base ^ labels[k];
        out.take(t);
        out.units[t].check = u;
      }
      for (uint32_t k = nd.count; k-- > 0;) stack.emplace_back(nd.first + k, base ^ labels[k]);
    }
    out.units[u].base = base | (nd.value != kNone ? kHasValue : 0);
    out.values[u] = nd.value;
  }
  own_units_ = std::move(out.units);
  own_values_ = std::move(out.values);
  units_ = own_units_.data();
  values_ = own_values_.data();
  unit_count_ = own_units_.size();
}

void ByteTrie::save(TableWriter& w) const {
  w.bytes(units_, unit_count_ * sizeof(Unit));
  w.bytes(values_, unit_count_ * sizeof(uint32_t));
}

bool ByteTrie::view(TableReader& r) {
  std::string_view u = r.bytes(), v = r.bytes();
  // Whole blocks: every base ^ byte then lies inside the array.
  if (!r.ok() || u.empty() || u.size() % (256 * sizeof(Unit)) != 0 || v.size() != u.size() / sizeof(Unit) * sizeof(uint32_t))
    return false;
  // The sections are 8-byte aligned in a page-aligned mapping.
  units_ = reinterpret_cast<const Unit*>(u.data());
  values_ = reinterpret_cast<const uint32_t*>(v.data());
  unit_count_ = u.size() / sizeof(Unit);
  return true;
}

}  // namespace qvx::qvx_index::tokenizer
