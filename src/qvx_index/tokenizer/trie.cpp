// Building the byte trie over a vocabulary (the lookups are inline in
// internal.h: they are on every word's path).

#include <algorithm>
#include <cstring>
#include <deque>

#include "qvx_index/tokenizer/internal.h"

namespace qvx::qvx_index::tokenizer {

void ByteTrie::build(const std::vector<Key>& given, bool last_wins, std::vector<size_t>* lens, size_t* top) {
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
    own_nodes_.assign(1, Node{});
    own_labels_.assign(1, 0);
    own_dense_.clear();
    // A node per byte at most; pages never reached are never touched.
    own_nodes_.reserve(bytes + 1);
    own_labels_.reserve(bytes + 1);
    if (lens) lens->reserve(lens->size() + given.size());
    struct Range {
      uint32_t node;
      uint32_t begin, end, depth;
    };
    std::deque<Range> queue{{0, 0, static_cast<uint32_t>(items.size()), 0}};
    std::vector<uint32_t> crowded;
    auto add_child = [&](unsigned char c) {
      own_nodes_.push_back(Node{});
      own_labels_.push_back(c);
      return static_cast<uint32_t>(own_nodes_.size() - 1);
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
          own_nodes_[node].first = child;
          own_nodes_[node].count = 1;
          node = child;
        }
        own_nodes_[node].value = it.id;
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
        own_nodes_[r.node].value = v;
        if (lens) lens->push_back(depth);
        if (top) *top = std::max<size_t>(*top, size_t{v} + 1);
      }
      Item* const rest = b + ended;
      const size_t m = n - ended;
      if (m == 0) continue;
      const auto first = static_cast<uint32_t>(own_nodes_.size());
      uint16_t kids = 0;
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
      own_nodes_[r.node].first = first;
      own_nodes_[r.node].count = kids;
      if (kids > kDenseFrom) crowded.push_back(r.node);
    }
    // Nodes with many children (the root, the word-start marker) are met by
    // almost every lookup: give them a direct table instead of a search.
    for (uint32_t n : crowded) {
      Node& nd = own_nodes_[n];
      const auto row = static_cast<uint32_t>(own_dense_.size() / 256);
      std::memcpy(nd.small, &row, sizeof row);
      own_dense_.resize(own_dense_.size() + 256, kNone);
      for (uint32_t k = 0; k < nd.count; ++k) own_dense_[row * 256 + own_labels_[nd.first + k]] = nd.first + k;
    }
    for (Node& nd : own_nodes_)
      if (nd.count <= kInline) std::memcpy(nd.small, own_labels_.data() + nd.first, nd.count);
    nodes_ = own_nodes_.data();
    labels_ = own_labels_.data();
    dense_ = own_dense_.data();
    node_count_ = own_nodes_.size();
    dense_count_ = own_dense_.size();
  }

void ByteTrie::save(TableWriter& w) const {
  w.bytes(nodes_, node_count_ * sizeof(Node));
  w.bytes(labels_, node_count_);
  w.bytes(dense_, dense_count_ * sizeof(uint32_t));
}

bool ByteTrie::view(TableReader& r) {
  std::string_view n = r.bytes(), l = r.bytes(), d = r.bytes();
  if (!r.ok() || n.empty() || n.size() % sizeof(Node) != 0 || l.size() != n.size() / sizeof(Node) ||
      d.size() % (256 * sizeof(uint32_t)) != 0)
    return false;
  // The sections are 8-byte aligned in a page-aligned mapping.
  nodes_ = reinterpret_cast<const Node*>(n.data());
  labels_ = reinterpret_cast<const uint8_t*>(l.data());
  dense_ = reinterpret_cast<const uint32_t*>(d.data());
  node_count_ = n.size() / sizeof(Node);
  dense_count_ = d.size() / sizeof(uint32_t);
  return true;
}

}  // namespace qvx::qvx_index::tokenizer
