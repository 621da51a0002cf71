// The three models: WordPiece (greedy longest match), Unigram (the best
// segmentation by score) and BPE (merges by rank).

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "qvx_index/tokenizer/internal.h"
#include "util/text.h"

namespace qvx::qvx_index::tokenizer {
namespace {

std::string byte_token(unsigned char b) {
  static const char* hex = "0123456789ABCDEF";
  return std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">";
}

// The first section of a model's tables: which model wrote them.
enum class Kind : uint64_t { WordPiece = 1, Unigram = 2 };

struct WordPiece : Model {
  ByteTrie start, cont;
  size_t max_chars = 100;
  std::optional<uint32_t> find(std::string_view token) const override { return start.find(token); }
  bool save(TableWriter& w) const override {
    w.u64(static_cast<uint64_t>(Kind::WordPiece));
    w.u64(top);
    start.save(w);
    cont.save(w);
    return true;
  }
  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
    if (text::char_count(word) > max_chars) {
      if (unk) out.push_back(*unk);
      return;
    }
    size_t mark = out.size(), pos = 0;
    while (pos < word.size()) {
      size_t best_len = 0;
      uint32_t best = 0;
      (pos == 0 ? start : cont).prefixes(word.substr(pos), [&](size_t len, uint32_t id) {
        best_len = len;
        best = id;
      });
      if (best_len == 0) {
        out.resize(mark);
        if (unk) out.push_back(*unk);
        return;
      }
      out.push_back(best);
      pos += best_len;
    }
  }
};

struct Unigram : Model {
  ByteTrie trie;
  const double* scores = nullptr;  // own_scores, or the mapped tables
  std::vector<double> own_scores;
  uint32_t count = 0;
  double min_score = 0, unk_score = 0;
  bool byte_fallback = false;
  std::array<uint32_t, 256> byte_ids{};  // id of "<0xHH>", or kNone
  std::optional<uint32_t> find(std::string_view token) const override { return trie.find(token); }
  bool save(TableWriter& w) const override {
    w.u64(static_cast<uint64_t>(Kind::Unigram));
    w.u64(top);
    w.u64(count);
    w.bytes(&min_score, sizeof min_score);
    w.bytes(scores, count * sizeof(double));
    trie.save(w);
    return true;
  }
  // Every token that starts at a character of a word and ends at one, in
  // `pieces` ordered by word, start and length; word k's are
  // pieces[first[k]] to pieces[first[k + 1]]. The walks from all the
  // starts of all the words go on side by side, a byte each per round. A
  // word never met before misses the caches at nearly every step, so each
  // round first asks for the units all walks read next and only then looks
  // at them: the processor waits for all those reads at once instead of one
  // after another. The values and scores of the matches are fetched the same
  // way once the walks are done.
  struct Match {
    double score;
    uint32_t from, len, id;  // from: counted over all the words' bytes
  };
  void matches(const std::string_view* words, size_t count, std::vector<Match>& pieces,
               std::vector<uint32_t>& first) const {
    struct Walk {
      uint32_t node, next, from, at, word;
    };
    struct Found {
      uint32_t key, len, unit;  // key: the start's place among all the words' bytes
    };
    thread_local std::vector<Walk> walks;
    thread_local std::vector<Found> found;
    thread_local std::vector<uint32_t> offset, per_key;
    walks.clear();
    found.clear();
    offset.assign(1, 0);
    for (size_t k = 0; k < count; ++k) {
      const std::string_view word = words[k];
      const auto n = static_cast<uint32_t>(word.size());
      for (uint32_t i = 0; i < n && !trie.empty();) {  // the characters as the lattice steps over them
        walks.push_back({ByteTrie::kRoot, 0, i, i, static_cast<uint32_t>(k)});
        char32_t cp;
        i += static_cast<uint32_t>(text::next_char(word, i, cp));
      }
      offset.push_back(offset.back() + n);
    }
    while (!walks.empty()) {
      for (Walk& w : walks) {
        w.next = trie.child_candidate(w.node, static_cast<uint8_t>(words[w.word][w.at]));
        trie.prefetch(w.next);
      }
      size_t kept = 0;
      for (const Walk& w0 : walks) {
        Walk w = w0;
        if (!trie.is_child(w.next, w.node)) continue;
        w.node = w.next;
        ++w.at;
        const std::string_view word = words[w.word];
        // Only whole characters count as pieces.
        if (trie.has_value(w.node) &&
            (w.at == word.size() || (static_cast<unsigned char>(word[w.at]) & 0xC0) != 0x80)) {
          found.push_back({offset[w.word] + w.from, w.at - w.from, w.node});
          trie.prefetch_value(w.node);
        }
        if (w.at < word.size()) walks[kept++] = w;
      }
      walks.resize(kept);
    }
    for (Found& f : found) {
      f.unit = trie.value(f.unit);  // now the id
      __builtin_prefetch(scores + f.unit);
    }
    // Rounds give the matches by length; a stable sort by start keeps that
    // order within each start.
    const uint32_t total = offset.back();
    per_key.assign(total + 1, 0);
    for (const Found& f : found) ++per_key[f.key + 1];
    for (uint32_t i = 0; i < total; ++i) per_key[i + 1] += per_key[i];
    first.resize(count + 1);
    for (size_t k = 0; k <= count; ++k) first[k] = per_key[offset[k]];
    pieces.resize(found.size());
    for (const Found& f : found) pieces[per_key[f.key]++] = Match{scores[f.unit], f.key, f.len, f.unit};
  }

  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
    thread_local std::vector<size_t> ends;
    tokenize_words(&word, 1, out, ends);
  }

  void tokenize_words(const std::string_view* words, size_t count, std::vector<uint32_t>& out,
                      std::vector<size_t>& ends) const override {
    thread_local std::vector<Match> pieces;
    thread_local std::vector<uint32_t> first;
    matches(words, count, pieces, first);
    ends.clear();
    uint32_t offset = 0;
    for (size_t k = 0; k < count; ++k) {
      lattice(words[k], pieces.data() + first[k], pieces.data() + first[k + 1], offset, out);
      offset += static_cast<uint32_t>(words[k].size());
      ends.push_back(out.size());
    }
  }

  // The best segmentation of `word` over its pieces [b, e), whose starts
  // count from `offset`.
  void lattice(std::string_view word, const Match* b, const Match* e, uint32_t offset,
               std::vector<uint32_t>& out) const {
    const size_t n = word.size();
    struct Best {
      double score = -std::numeric_limits<double>::infinity();
      size_t from = 0;
      uint32_t id = 0;
      bool unknown = false;
    };
    // Scratch kept per thread: a chunk has hundreds of words.
    thread_local std::vector<Best> best;
    thread_local std::vector<std::pair<size_t, size_t>> spans;  // (from, to) of unknown or token
    thread_local std::vector<uint32_t> ids, bytes;
    thread_local std::vector<char> unknown;
    best.assign(n + 1, Best{});
    spans.clear();
    ids.clear();
    unknown.clear();
    best[0].score = 0;
    for (size_t i = 0; i < n;) {
      char32_t cp;
      size_t clen = text::next_char(word, i, cp);
      const Match* const from = b;
      while (b < e && b->from - offset == i) ++b;
      if (best[i].score == -std::numeric_limits<double>::infinity()) {
        i += clen;
        continue;
      }
      bool single = false;
      for (const Match* m = from; m < b; ++m) {
        double s = best[i].score + m->score;
        if (m->len == clen) single = true;
        if (s > best[i + m->len].score) best[i + m->len] = Best{s, i, m->id, false};
      }
      if (!single) {
        double s = best[i].score + unk_score;
        if (s > best[i + clen].score) best[i + clen] = Best{s, i, unk.value_or(0), true};
      }
      i += clen;
    }
    for (size_t at = n; at > 0;) {
      const Best& bb = best[at];
      spans.emplace_back(bb.from, at);
      ids.push_back(bb.id);
      unknown.push_back(bb.unknown);
      at = bb.from;
    }
    bool prev_unk = false;
    for (size_t k = ids.size(); k-- > 0;) {
      if (!unknown[k]) {
        out.push_back(ids[k]);
        prev_unk = false;
        continue;
      }
      if (byte_fallback) {
        bool all = true;
        bytes.clear();
        for (size_t p = spans[k].first; p < spans[k].second; ++p) {
          uint32_t id = byte_ids[static_cast<unsigned char>(word[p])];
          if (id == ByteTrie::kNone) {
            all = false;
            break;
          }
          bytes.push_back(id);
        }
        if (all) {
          out.insert(out.end(), bytes.begin(), bytes.end());
          prev_unk = false;
          continue;
        }
      }
      // Runs of unknown characters become one unknown token.
      if (!prev_unk && unk) out.push_back(*unk);
      prev_unk = true;
    }
  }
};

struct Bpe : Model {
  std::unordered_map<std::string, uint32_t> vocab;
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> merges;  // pair -> (rank, merged id)
  std::optional<uint32_t> find(std::string_view token) const override {
    auto it = vocab.find(std::string(token));
    if (it == vocab.end()) return std::nullopt;
    return it->second;
  }
  std::string prefix, suffix;
  bool byte_fallback = false, fuse_unk = false, ignore_merges = false;
  void tokenize(std::string_view word, std::vector<uint32_t>& out) const override {
    if (ignore_merges) {
      auto it = vocab.find(std::string(word));
      if (it != vocab.end()) {
        out.push_back(it->second);
        return;
      }
    }
    struct Sym {
      uint32_t id;
      bool unknown;
    };
    std::vector<Sym> syms;
    std::vector<size_t> starts;
    size_t ncp = 0;
    text::for_each_char(word, [&](char32_t, std::string_view) { ++ncp; });
    size_t k = 0;
    bool prev_unk = false;
    text::for_each_char(word, [&](char32_t, std::string_view raw) {
      std::string s(raw);
      if (k > 0) s = prefix + s;
      if (k + 1 == ncp) s += suffix;
      ++k;
      auto it = vocab.find(s);
      if (it != vocab.end()) {
        syms.push_back({it->second, false});
        prev_unk = false;
        return;
      }
      if (byte_fallback) {
        std::vector<uint32_t> bytes;
        for (unsigned char c : raw) {
          auto bt = vocab.find(byte_token(c));
          if (bt == vocab.end()) break;
          bytes.push_back(bt->second);
        }
        if (bytes.size() == raw.size()) {
          for (uint32_t b : bytes) syms.push_back({b, false});
          prev_unk = false;
          return;
        }
      }
      if (unk && !(fuse_unk && prev_unk)) syms.push_back({*unk, true});
      prev_unk = true;
    });
    // Apply the lowest-ranked merge until none applies.
    while (syms.size() > 1) {
      uint32_t best_rank = std::numeric_limits<uint32_t>::max(), best_id = 0;
      size_t at = 0;
      for (size_t i = 0; i + 1 < syms.size(); ++i) {
        if (syms[i].unknown || syms[i + 1].unknown) continue;
        auto it = merges.find(static_cast<uint64_t>(syms[i].id) << 32 | syms[i + 1].id);
        if (it != merges.end() && it->second.first < best_rank) {
          best_rank = it->second.first;
          best_id = it->second.second;
          at = i;
        }
      }
      if (best_rank == std::numeric_limits<uint32_t>::max()) break;
      syms[at] = {best_id, false};
      syms.erase(syms.begin() + static_cast<long>(at) + 1);
    }
    for (const auto& s : syms) out.push_back(s.id);
  }
};

std::string model_type(const json& j) {
  std::string type = j.value("type", std::string());
  if (type.empty()) {  // older files leave the type out
    if (j.contains("merges")) type = "BPE";
    else if (j.contains("vocab") && j["vocab"].is_array()) type = "Unigram";
    else type = "WordPiece";
  }
  return type;
}

// What the file says of the model beside its vocabulary, once the tables
// are there (built or mapped).
void finish_wordpiece(WordPiece& m, const json& j) {
  m.max_chars = j.value("max_input_chars_per_word", size_t{100});
  m.unk = m.start.find(j.value("unk_token", std::string("[UNK]")));
}

Status finish_unigram(Unigram& m, const json& j) {
  if (j.contains("unk_id") && !j["unk_id"].is_null()) {
    uint32_t u = token_id(j["unk_id"]);
    if (u >= m.count) return err("unigram unk_id outside the vocabulary");
    m.unk = u;
  }
  m.byte_fallback = j.value("byte_fallback", false);
  m.unk_score = (m.count ? m.min_score : 0.0) - 10.0;
  for (int b = 0; b < 256; ++b)
    m.byte_ids[b] = m.trie.find(byte_token(static_cast<unsigned char>(b))).value_or(ByteTrie::kNone);
  return {};
}

}  // namespace

Result<std::unique_ptr<Model>> make_model(const json& j, const Vocab* scanned) {
  const std::string type = model_type(j);
  const bool unigram = type == "Unigram";
  Vocab from_doc;
  auto vocab = [&]() -> const Vocab& {
    if (!scanned) return from_doc = vocab_of(j.at("vocab"), unigram);
    if (scanned->is_array != unigram) throw ReadAsDocument{};
    return *scanned;
  };
  if (type == "WordPiece") {
    auto m = std::make_unique<WordPiece>();
    std::string cp = j.value("continuing_subword_prefix", std::string("##"));
    const Vocab& v = vocab();
    std::vector<ByteTrie::Key> s, c;
    s.reserve(v.entries.size());
    for (const auto& e : v.entries) {
      s.push_back({e.text, e.id});
      if (!cp.empty() && e.text.substr(0, cp.size()) == cp) c.push_back({e.text.substr(cp.size()), e.id});
    }
    if (cp.empty()) c = s;
    m->start.build(std::move(s), true, &m->token_lens, &m->top);
    m->cont.build(std::move(c), true);
    finish_wordpiece(*m, j);
    return std::unique_ptr<Model>(std::move(m));
  }
  if (unigram) {
    auto m = std::make_unique<Unigram>();
    const Vocab& v = vocab();
    std::vector<ByteTrie::Key> keys;
    keys.reserve(v.entries.size());
    m->own_scores.reserve(v.entries.size());
    double min_score = std::numeric_limits<double>::infinity();
    for (const auto& e : v.entries) {
      m->own_scores.push_back(e.score);
      min_score = std::min(min_score, e.score);
      keys.push_back({e.text, e.id});
    }
    m->scores = m->own_scores.data();
    m->count = static_cast<uint32_t>(v.entries.size());
    m->min_score = min_score;
    m->trie.build(std::move(keys), false, &m->token_lens, &m->top);
    QVX_TRY(finish_unigram(*m, j));
    return std::unique_ptr<Model>(std::move(m));
  }
  if (type == "BPE") {
    auto m = std::make_unique<Bpe>();
    const Vocab& v = vocab();
    m->vocab.reserve(v.entries.size());
    for (const auto& e : v.entries) m->vocab.insert_or_assign(std::string(e.text), e.id);
    for (const auto& [tok, id] : m->vocab) {
      m->top = std::max<size_t>(m->top, size_t{id} + 1);
      m->token_lens.push_back(tok.size());
    }
    auto str_or = [&](const char* k) {
      return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string();
    };
    m->prefix = str_or("continuing_subword_prefix");
    m->suffix = str_or("end_of_word_suffix");
    m->byte_fallback = j.value("byte_fallback", false);
    m->fuse_unk = j.value("fuse_unk", false);
    m->ignore_merges = j.value("ignore_merges", false);
    std::string unk = str_or("unk_token");
    if (auto it = m->vocab.find(unk); !unk.empty() && it != m->vocab.end()) m->unk = it->second;
    uint32_t rank = 0;
    for (const auto& e : j.at("merges")) {
      std::string a, b;
      if (e.is_array()) {
        a = e.at(0).get<std::string>();
        b = e.at(1).get<std::string>();
      } else {
        std::string s = e.get<std::string>();
        size_t sp = s.find(' ', 1);
        if (sp == std::string::npos) return err("invalid BPE merge: " + s);
        a = s.substr(0, sp);
        b = s.substr(sp + 1);
      }
      auto ia = m->vocab.find(a), ib = m->vocab.find(b);
      std::string merged = a + (b.compare(0, m->prefix.size(), m->prefix) == 0 ? b.substr(m->prefix.size()) : b);
      auto im = m->vocab.find(merged);
      if (ia == m->vocab.end() || ib == m->vocab.end() || im == m->vocab.end())
        return err("BPE merge of tokens not in the vocabulary: " + a + " " + b);
      m->merges.emplace(static_cast<uint64_t>(ia->second) << 32 | ib->second, std::make_pair(rank++, im->second));
    }
    return std::unique_ptr<Model>(std::move(m));
  }
  return err("unsupported tokenizer model: " + type);
}

std::unique_ptr<Model> model_from_tables(const json& j, TableReader& r) {
  const std::string type = model_type(j);
  const auto kind = static_cast<Kind>(r.u64());
  const size_t top = r.u64();
  if (type == "WordPiece" && kind == Kind::WordPiece) {
    auto m = std::make_unique<WordPiece>();
    m->top = top;
    if (!m->start.view(r) || !m->cont.view(r)) return nullptr;
    finish_wordpiece(*m, j);
    return m;
  }
  if (type == "Unigram" && kind == Kind::Unigram) {
    auto m = std::make_unique<Unigram>();
    m->top = top;
    m->count = static_cast<uint32_t>(r.u64());
    std::string_view min = r.bytes(), scores = r.bytes();
    if (!r.ok() || min.size() != sizeof(double) || scores.size() != size_t{m->count} * sizeof(double) ||
        !m->trie.view(r))
      return nullptr;
    std::memcpy(&m->min_score, min.data(), sizeof(double));
    m->scores = reinterpret_cast<const double*>(scores.data());
    if (!finish_unigram(*m, j).ok()) return nullptr;
    return m;
  }
  return nullptr;
}

}  // namespace qvx::qvx_index::tokenizer
