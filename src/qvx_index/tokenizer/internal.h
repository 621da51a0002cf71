// What the tokenizer's files share: the pipeline pieces and their
// factories, the byte trie, the vocabulary as the scanner takes it out of
// the file, and the models. Only tokenizer/*.cpp include this; the rest of
// the program sees qvx_index/tokenizer.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::qvx_index::tokenizer {

// ---- pipeline pieces (pipeline.cpp, precompiled.cpp) -----------------------

using Normalizer = std::function<std::string(std::string_view)>;

struct Piece {
  std::string text;
  bool at_start = false;  // begins at offset 0 of the whole input
};
using PreTokenizer = std::function<void(std::vector<Piece>&)>;

// An empty function where the file has none (null).
Result<Normalizer> make_normalizer(const json& j);
Result<PreTokenizer> make_pre_tokenizer(const json& j);

// SentencePiece's compiled normalisation rules, as `precompiled_charsmap`
// holds them (base64).
Result<Normalizer> make_precompiled(const std::string& charsmap_base64);

// ---- the vocabulary (vocab.cpp) --------------------------------------------

// A model's `vocab`: [[token, score], ...] (Unigram) or {token: id, ...}.
struct VocabEntry {
  std::string_view text;
  uint32_t id = 0;
  double score = 0;
};
struct Vocab {
  bool is_array = false;
  std::vector<VocabEntry> entries;  // in the file's order
  std::deque<std::string> owned;    // texts that are not views of the input
};

// The vocabulary is nearly all of a tokenizer.json (a multilingual Unigram
// model's file is 9 MB, 250,000 tokens): building a document tree of it
// costs most of a model's load. take_vocab reads the file's structure,
// takes `model.vocab` out with tokens as views of the input, and leaves the
// small rest to the JSON reader. It is strict: anything it does not
// recognise as plainly valid (a shape other than the usual, a duplicate
// key, an escape it cannot decode, a number out of range) makes it give up,
// and the whole file goes to the JSON reader, which then decides.
// Returns the text with the vocabulary replaced by an empty one of its
// kind, and the vocabulary in `vocab`; none when the scanner gives up.
std::optional<std::string> take_vocab(std::string_view json_text, Vocab& vocab);

// The vocabulary from the document tree, as the scanner would give it.
Vocab vocab_of(const json& v, bool unigram);

// A token id as the file writes it: an integer from 0 to 2^32-1. Anything
// else throws (a negative or a too large id would otherwise wrap round to
// another token's).
uint32_t token_id(const json& j);

// Thrown when the vocabulary the scanner took does not suit the model: the
// whole file is then read again as a document.
struct ReadAsDocument {};

// ---- the tables file (tables.cpp) ------------------------------------------

// Sections of the tables file, each a length and its bytes, 8-byte aligned.
class TableWriter {
 public:
  void bytes(const void* p, size_t n);
  void u64(uint64_t v);
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

// Reads sections in the order they were written; once one does not fit,
// ok() is false and every later read gives nothing.
class TableReader {
 public:
  TableReader() = default;
  explicit TableReader(std::string_view s) : p_(s.data()), e_(s.data() + s.size()) {}
  std::string_view bytes();
  uint64_t u64();
  bool ok() const { return ok_; }

 private:
  bool raw(size_t n, const char*& at);
  const char* p_ = nullptr;
  const char* e_ = nullptr;
  bool ok_ = true;
};

// What tells one version of a tokenizer.json from another.
struct SourceKey {
  std::string path;  // absolute
  uint64_t size = 0, mtime_ns = 0, ino = 0, dev = 0;
};
std::optional<SourceKey> source_key(const std::filesystem::path& source);

// A tables file mapped read-only; `body` is positioned at the model's
// sections.
struct MappedTables {
  void* base = nullptr;
  size_t len = 0;
  std::string_view rest_json;
  TableReader body;
  MappedTables() = default;
  MappedTables(const MappedTables&) = delete;
  MappedTables& operator=(const MappedTables&) = delete;
  ~MappedTables();
};

// The tables file of `key` in `dir` when it is there, current and intact;
// null otherwise (the caller builds the tables and saves them again).
std::unique_ptr<MappedTables> open_tables(const SourceKey& key, const std::filesystem::path& dir);
// Replaces the tables file atomically; a failure leaves things as they
// were and is not reported: the tables are then only in memory.
void save_tables(const SourceKey& key, const std::filesystem::path& dir, std::string_view rest_json,
                 const TableWriter& model);

// ---- the byte trie (trie.cpp) ----------------------------------------------

// A double array: node t's children sit at base(t) ^ byte, and a unit is
// the child it looks like only when its check names t as its parent. A step
// reads one unit of 8 bytes (its check, and the base for the next step), so
// a walk costs one memory read per byte, whatever the node's number of
// children. Values sit in an array beside the units, read only where a key
// ends.
class ByteTrie {
 public:
  struct Key {
    std::string_view text;
    uint32_t id;
  };
  // Of equal keys the first given keeps the value, or the last one when
  // `last_wins` (a JSON object's later duplicate replaces the earlier).
  // `lens` receives the byte length of each distinct key; `top` one more
  // than the largest value kept.
  void build(const std::vector<Key>& given, bool last_wins = false, std::vector<size_t>* lens = nullptr,
             size_t* top = nullptr);
  // The value of exactly `s`.
  std::optional<uint32_t> find(std::string_view s) const {
    if (!unit_count_) return std::nullopt;
    uint32_t n = kRoot;
    for (char c : s) {
      n = child(n, static_cast<uint8_t>(c));
      if (n == kNone) return std::nullopt;
    }
    if (!has_value(n)) return std::nullopt;
    return value(n);
  }
  // f(byte length, id) for every entry that is a prefix of s, shortest first.
  template <typename F>
  void prefixes(std::string_view s, F f) const {
    if (!unit_count_) return;
    uint32_t n = kRoot;
    for (size_t i = 0; i < s.size(); ++i) {
      n = child(n, static_cast<uint8_t>(s[i]));
      if (n == kNone) return;
      if (has_value(n)) f(i + 1, value(n));
    }
  }

  // A walk one byte at a time: from kRoot, child() until it gives kNone,
  // and value() where has_value(). Callers that keep several walks going
  // split a step in two, so that the reads of all their walks overlap: the
  // unit a step would read (child_candidate, then prefetch), and whether it
  // is the child (is_child).
  static constexpr uint32_t kRoot = 0;
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  bool empty() const { return unit_count_ == 0; }
  uint32_t child(uint32_t n, uint8_t c) const {
    const uint32_t t = child_candidate(n, c);
    return is_child(t, n) ? t : kNone;
  }
  uint32_t child_candidate(uint32_t n, uint8_t c) const { return (units_[n].base & kBaseMask) ^ c; }
  bool is_child(uint32_t t, uint32_t n) const { return t < unit_count_ && units_[t].check == n; }
  void prefetch(uint32_t t) const { __builtin_prefetch(units_ + t); }
  void prefetch_value(uint32_t t) const { __builtin_prefetch(values_ + t); }
  bool has_value(uint32_t n) const { return units_[n].base & kHasValue; }
  uint32_t value(uint32_t n) const { return values_[n]; }

  ByteTrie() = default;
  ByteTrie(const ByteTrie&) = delete;  // the views below point into its own tables
  ByteTrie& operator=(const ByteTrie&) = delete;

  // The tables to the tables file, and a trie that reads them in place
  // from it (the mapping must outlive the trie). False when they do not fit
  // together.
  void save(TableWriter& w) const;
  bool view(TableReader& r);

  struct Unit {
    uint32_t base = 0;      // the children's base, and kHasValue where a key ends
    uint32_t check = kNone;  // the parent; kNone for a free unit and the root
  };
  static constexpr uint32_t kUnitBytes = sizeof(Unit);
  static constexpr uint32_t kHasValue = 1u << 31, kBaseMask = kHasValue - 1;

 private:
  // Views of the tables: the own vectors below after a build, or a mapping.
  const Unit* units_ = nullptr;
  const uint32_t* values_ = nullptr;
  size_t unit_count_ = 0;
  std::vector<Unit> own_units_;
  std::vector<uint32_t> own_values_;
};

// ---- models (models.cpp) ---------------------------------------------------

struct Model {
  virtual ~Model() = default;
  virtual void tokenize(std::string_view word, std::vector<uint32_t>& out) const = 0;
  // The tokens of each of `words` in turn, appended to `out`; `ends[k]`
  // becomes out's size after word k. The same as tokenize() on each word; a
  // model may work on the words together.
  virtual void tokenize_words(const std::string_view* words, size_t count, std::vector<uint32_t>& out,
                              std::vector<size_t>& ends) const {
    ends.clear();
    for (size_t k = 0; k < count; ++k) {
      tokenize(words[k], out);
      ends.push_back(out.size());
    }
  }
  virtual std::optional<uint32_t> find(std::string_view token) const = 0;
  // The built tables to the tables file; false for a model that has no
  // such form (BPE's hash tables are built in memory every time).
  virtual bool save(TableWriter& w) const { return false; }
  std::optional<uint32_t> unk;
  size_t top = 0;                  // one more than the largest id of the vocabulary
  std::vector<size_t> token_lens;  // byte length of each distinct token, until the load is done
};

// `scanned` is the vocabulary the scanner took out of the file (the
// document then holds an empty one), or null to read it from `j`.
Result<std::unique_ptr<Model>> make_model(const json& j, const Vocab* scanned);
// The model of `j` (whose vocabulary is empty) over the tables a save
// wrote, read in place; none when they do not fit the model `j` names.
std::unique_ptr<Model> model_from_tables(const json& j, TableReader& r);

}  // namespace qvx::qvx_index::tokenizer
