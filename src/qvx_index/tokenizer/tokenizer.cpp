#include "qvx_index/tokenizer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <atomic>

#include "qvx_index/tokenizer/internal.h"
#include "util/fs.h"
#include "util/fs_read.h"

namespace qvx::qvx_index {
namespace {

using tokenizer::MappedTables;
using tokenizer::Model;
using tokenizer::Normalizer;
using tokenizer::Piece;
using tokenizer::PreTokenizer;
using tokenizer::ReadAsDocument;
using tokenizer::SourceKey;
using tokenizer::TableReader;
using tokenizer::TableWriter;
using tokenizer::Vocab;

struct Added {
  std::string content;
  uint32_t id;
};

}  // namespace

struct Tokenizer::Impl {
  // The mapped tables file the model reads in place, if any; declared
  // first so that it goes last.
  std::unique_ptr<MappedTables> tables;
  Normalizer normalizer;
  PreTokenizer pre_tokenizer;
  std::unique_ptr<Model> model;
  std::vector<Added> added;  // longest first
  std::array<bool, 256> added_first{};  // bytes an added token begins with
  size_t vocab_size = 0;
  size_t median_bytes = 1;

  // Words repeat (text follows Zipf's law), and a word's tokens depend on
  // its text only: each thread keeps the tokens of the short words it met,
  // per tokenizer (each slot names its tokenizer by a serial number, never
  // by an address that a later tokenizer could reuse). The memory is a fixed
  // table of slots, one per hash: a word met again costs a hash and a
  // compare, a new word one copy into its slot (replacing whatever was
  // there), and nothing is allocated per word.
  const uint64_t serial = next_serial();
  static uint64_t next_serial() {
    static std::atomic<uint64_t> n{0};
    return ++n;
  }
  static constexpr size_t kCachedWordBytes = 42, kCachedIds = 12;
  struct WordSlot {
    uint64_t owner = 0, hash = 0;
    uint8_t len = 0, count = 0;
    char text[kCachedWordBytes];
    uint32_t ids[kCachedIds];
  };
  static constexpr size_t kCacheSlots = size_t{1} << 15;  // 3.5 MB per thread

  // Zeroed pages straight from the system (an all-zero slot is an empty
  // one: no tokenizer has serial 0): a page is only touched, and faulted
  // in, when a word lands in it, so a thread that encodes a query of a few
  // words pays for a few pages, not for clearing all 3.5 MB.
  struct SlotTable {
    WordSlot* slots;
    SlotTable() : slots(static_cast<WordSlot*>(std::calloc(kCacheSlots, sizeof(WordSlot)))) {
      if (!slots) throw std::bad_alloc();
    }
    ~SlotTable() { std::free(slots); }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;
  };
  static_assert(std::is_trivially_destructible_v<WordSlot> && std::is_trivially_copyable_v<WordSlot>);
  static WordSlot* word_slots() {
    thread_local SlotTable table;
    return table.slots;
  }
  static uint64_t word_hash(std::string_view word) { return std::hash<std::string_view>{}(word); }

  static void prefetch_slot(const WordSlot* slots, uint64_t h) {
    const char* p = reinterpret_cast<const char*>(&slots[h & (kCacheSlots - 1)]);
    for (size_t b = 0; b < sizeof(WordSlot); b += 64) __builtin_prefetch(p + b);
    __builtin_prefetch(p + sizeof(WordSlot) - 1);
  }
  // The slot that holds the tokens of `word` (whose hash is `h`), if any.
  const WordSlot* remembered(const WordSlot* slots, std::string_view word, uint64_t h) const {
    if (word.size() > kCachedWordBytes) return nullptr;
    const WordSlot& slot = slots[h & (kCacheSlots - 1)];
    if (slot.hash == h && slot.owner == serial && slot.len == word.size() &&
        std::memcmp(slot.text, word.data(), word.size()) == 0)
      return &slot;
    return nullptr;
  }
  void remember(WordSlot* slots, std::string_view word, uint64_t h, const uint32_t* ids, size_t n) const {
    if (word.size() > kCachedWordBytes || n > kCachedIds || word.empty()) return;
    WordSlot& slot = slots[h & (kCacheSlots - 1)];
    slot.owner = serial;
    slot.hash = h;
    slot.len = static_cast<uint8_t>(word.size());
    slot.count = static_cast<uint8_t>(n);
    std::memcpy(slot.text, word.data(), word.size());
    std::copy(ids, ids + n, slot.ids);
  }

  // The words of a segment go through the memory first; those it does not
  // hold go to the model together, a batch at a time (a model may overlap
  // their work), and are remembered once the segment's tokens are out.
  void encode_segment(std::string_view seg, bool at_start, std::vector<uint32_t>& out) const {
    std::string norm = normalizer ? normalizer(seg) : std::string(seg);
    std::vector<Piece> pieces{Piece{std::move(norm), at_start}};
    if (pre_tokenizer) pre_tokenizer(pieces);
    struct Word {
      uint64_t hash;
      const WordSlot* slot;  // null: the model's
    };
    thread_local std::vector<Word> words;
    thread_local std::vector<std::string_view> fresh;
    thread_local std::vector<size_t> fresh_ends, batch_ends;
    thread_local std::vector<uint32_t> fresh_ids;
    WordSlot* const slots = word_slots();
    words.resize(pieces.size());
    // The memory's slots are spread over megabytes: all of them are asked
    // for before the first is read.
    for (size_t k = 0; k < pieces.size(); ++k) {
      words[k].hash = word_hash(pieces[k].text);
      prefetch_slot(slots, words[k].hash);
    }
    fresh.clear();
    for (size_t k = 0; k < pieces.size(); ++k) {
      const std::string_view w = pieces[k].text;
      words[k].slot = remembered(slots, w, words[k].hash);
      if (!words[k].slot && !w.empty()) fresh.push_back(w);
    }
    constexpr size_t kBatch = 16;
    fresh_ids.clear();
    fresh_ends.clear();
    for (size_t b = 0; b < fresh.size(); b += kBatch) {
      model->tokenize_words(fresh.data() + b, std::min(kBatch, fresh.size() - b), fresh_ids, batch_ends);
      fresh_ends.insert(fresh_ends.end(), batch_ends.begin(), batch_ends.end());
    }
    size_t f = 0, from = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (const WordSlot* slot = words[k].slot) {
        out.insert(out.end(), slot->ids, slot->ids + slot->count);
      } else if (!pieces[k].text.empty()) {
        out.insert(out.end(), fresh_ids.begin() + static_cast<long>(from), fresh_ids.begin() + static_cast<long>(fresh_ends[f]));
        from = fresh_ends[f++];
      }
    }
    f = 0, from = 0;
    for (size_t k = 0; k < pieces.size(); ++k)
      if (!words[k].slot && !pieces[k].text.empty()) {
        remember(slots, pieces[k].text, words[k].hash, fresh_ids.data() + from, fresh_ends[f] - from);
        from = fresh_ends[f++];
      }
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;

namespace {

Status add_pipeline(Tokenizer::Impl& impl, const json& j) {
  auto n = tokenizer::make_normalizer(j.value("normalizer", json()));
  if (!n.ok()) return n.take_error();
  impl.normalizer = *n;
  auto p = tokenizer::make_pre_tokenizer(j.value("pre_tokenizer", json()));
  if (!p.ok()) return p.take_error();
  impl.pre_tokenizer = *p;
  return {};
}

void add_tokens(Tokenizer::Impl& impl, const json& j) {
  size_t top = impl.model->top;
  if (j.contains("added_tokens") && j["added_tokens"].is_array())
    for (const auto& a : j["added_tokens"]) {
      std::string c = a.at("content").get<std::string>();
      uint32_t id = tokenizer::token_id(a.at("id"));
      top = std::max<size_t>(top, id + 1);
      if (!c.empty()) impl.added.push_back({std::move(c), id});
    }
  std::stable_sort(impl.added.begin(), impl.added.end(),
                   [](const Added& a, const Added& b) { return a.content.size() > b.content.size(); });
  impl.vocab_size = top;
  for (const auto& a : impl.added) impl.added_first[static_cast<unsigned char>(a.content[0])] = true;
}

Result<std::unique_ptr<Tokenizer::Impl>> build_impl(const json& j, const Vocab* scanned) {
  auto impl = std::make_unique<Tokenizer::Impl>();
  QVX_TRY(add_pipeline(*impl, j));
  auto m = tokenizer::make_model(j.at("model"), scanned);
  if (!m.ok()) return m.take_error();
  impl->model = std::move(*m);
  std::vector<size_t> lens = std::move(impl->model->token_lens);
  impl->model->token_lens = {};
  add_tokens(*impl, j);
  if (!lens.empty()) {
    std::nth_element(lens.begin(), lens.begin() + static_cast<long>(lens.size() / 2), lens.end());
    impl->median_bytes = std::max<size_t>(1, lens[lens.size() / 2]);
  }
  return impl;
}

// The quick way first: the vocabulary by the scanner, the rest as a
// document. Whatever it cannot take, the whole document decides, errors
// included. `rest`, when given, receives the text the quick way parsed
// (empty when it was not taken).
Result<std::unique_ptr<Tokenizer::Impl>> parse_impl(std::string_view json_text, std::string* rest) {
  {
    Vocab vocab;
    std::optional<std::string> left = tokenizer::take_vocab(json_text, vocab);
    if (left) {
      try {
        json j = json::parse(*left);
        auto impl = build_impl(j, &vocab);
        if (impl.ok()) {
          if (rest) *rest = std::move(*left);
          return impl;
        }
      } catch (const std::exception&) {
      } catch (const ReadAsDocument&) {
      }
    }
  }
  try {
    json j = json::parse(json_text);
    return build_impl(j, nullptr);
  } catch (const std::exception& e) {
    return err(std::string("tokenizer.json: ") + e.what());
  }
}

// The tokenizer over a tables file; null when the file does not hold what
// this build reads (the caller then builds from tokenizer.json).
std::unique_ptr<Tokenizer::Impl> impl_from_tables(std::unique_ptr<MappedTables> t) {
  try {
    json j = json::parse(t->rest_json);
    auto impl = std::make_unique<Tokenizer::Impl>();
    if (!add_pipeline(*impl, j).ok()) return nullptr;
    TableReader r = t->body;
    const size_t median = r.u64();
    impl->model = tokenizer::model_from_tables(j.at("model"), r);
    if (!impl->model || !r.ok() || median == 0) return nullptr;
    impl->median_bytes = median;
    add_tokens(*impl, j);
    impl->tables = std::move(t);
    return impl;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The file's bytes, mapped when it can be (it is large, and nothing of it
// is kept), and f(text) over them.
template <typename F>
auto with_file_text(const std::filesystem::path& file, F f) -> decltype(f(std::string_view())) {
  auto opened = fs::open_read(file);
  if (!opened) return opened.take_error();
  struct stat st {};
  void* m = MAP_FAILED;
  if (::fstat(*opened, &st) == 0 && st.st_size > 0)
    m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, *opened, 0);
  ::close(*opened);
  if (m != MAP_FAILED) {
    auto r = f(std::string_view(static_cast<const char*>(m), static_cast<size_t>(st.st_size)));
    ::munmap(m, static_cast<size_t>(st.st_size));
    return r;
  }
  auto text = fs::read_file(file);
  if (!text.ok()) return text.take_error();
  return f(*text);
}

}  // namespace

Result<std::unique_ptr<Tokenizer>> Tokenizer::parse(std::string_view json_text) {
  auto impl = parse_impl(json_text, nullptr);
  if (!impl.ok()) return impl.take_error();
  return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(*impl)));
}

Result<std::unique_ptr<Tokenizer>> Tokenizer::load(const std::filesystem::path& file,
                                                   const std::optional<std::filesystem::path>& tables_dir) {
  const std::optional<SourceKey> key = tables_dir ? tokenizer::source_key(file) : std::nullopt;
  if (key)
    if (auto t = tokenizer::open_tables(*key, *tables_dir))
      if (auto impl = impl_from_tables(std::move(t))) return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(impl)));
  std::string rest;
  auto impl = with_file_text(file, [&](std::string_view text) { return parse_impl(text, key ? &rest : nullptr); });
  if (!impl.ok()) return impl.take_error();
  // Saved only when the file is still the one the key describes: tables of
  // a file that changed while it was read would be keyed to the new one.
  if (key && !rest.empty()) {
    auto now = tokenizer::source_key(file);
    TableWriter w;
    w.u64((*impl)->median_bytes);
    if (now && now->size == key->size && now->mtime_ns == key->mtime_ns && now->ino == key->ino &&
        (*impl)->model->save(w))
      tokenizer::save_tables(*key, *tables_dir, rest, w);
  }
  return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(*impl)));
}

std::vector<uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<uint32_t> out;
  size_t pos = 0, seg = 0;
  while (!impl_->added.empty() && pos < text.size()) {
    if (!impl_->added_first[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    const Added* hit = nullptr;
    for (const auto& a : impl_->added)
      if (text.compare(pos, a.content.size(), a.content) == 0) {
        hit = &a;
        break;
      }
    if (!hit) {
      ++pos;
      continue;
    }
    if (pos > seg) impl_->encode_segment(text.substr(seg, pos - seg), seg == 0, out);
    out.push_back(hit->id);
    pos += hit->content.size();
    seg = pos;
  }
  if (seg < text.size()) impl_->encode_segment(text.substr(seg), seg == 0, out);
  return out;
}

std::string Tokenizer::normalize(std::string_view text) const {
  return impl_->normalizer ? impl_->normalizer(text) : std::string(text);
}

std::vector<std::string> Tokenizer::pre_tokenize(std::string_view normalized) const {
  std::vector<Piece> pieces{Piece{std::string(normalized), true}};
  if (impl_->pre_tokenizer) impl_->pre_tokenizer(pieces);
  std::vector<std::string> out;
  for (auto& p : pieces) out.push_back(std::move(p.text));
  return out;
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  if (auto id = impl_->model->find(token)) return id;
  for (const auto& a : impl_->added)
    if (a.content == token) return a.id;
  return std::nullopt;
}

std::optional<uint32_t> Tokenizer::unk_id() const { return impl_->model->unk; }
size_t Tokenizer::vocab_size() const { return impl_->vocab_size; }
size_t Tokenizer::median_token_bytes() const { return impl_->median_bytes; }

}  // namespace qvx::qvx_index
