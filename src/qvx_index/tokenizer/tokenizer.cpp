#include "qvx_index/tokenizer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "qvx_index/tokenizer/internal.h"
#include "util/fs.h"

namespace qvx::qvx_index {
namespace {

using tokenizer::Model;
using tokenizer::Normalizer;
using tokenizer::Piece;
using tokenizer::PreTokenizer;
using tokenizer::ReadAsDocument;
using tokenizer::Vocab;

struct Added {
  std::string content;
  uint32_t id;
};

}  // namespace

struct Tokenizer::Impl {
  Normalizer normalizer;
  PreTokenizer pre_tokenizer;
  std::unique_ptr<Model> model;
  std::vector<Added> added;  // longest first
  size_t vocab_size = 0;
  size_t median_bytes = 1;

  // Words repeat (text follows Zipf's law), and a word's tokens depend on
  // its text only: each thread keeps the tokens of the short words it met,
  // per tokenizer (told apart by a serial number, never by an address that a
  // later tokenizer could reuse).
  const uint64_t serial = next_serial();
  static uint64_t next_serial() {
    static std::atomic<uint64_t> n{0};
    return ++n;
  }
  static constexpr size_t kCachedWordBytes = 48, kCacheWords = 1 << 16;
  struct WordCache {
    uint64_t owner = 0;
    std::unordered_map<std::string, std::vector<uint32_t>> words;
  };

  void tokenize_word(const std::string& word, std::vector<uint32_t>& out) const {
    if (word.size() > kCachedWordBytes) return model->tokenize(word, out);
    thread_local WordCache cache;
    if (cache.owner != serial) {
      cache.words.clear();
      cache.owner = serial;
    }
    auto it = cache.words.find(word);
    if (it == cache.words.end()) {
      if (cache.words.size() >= kCacheWords) cache.words.clear();
      std::vector<uint32_t> ids;
      model->tokenize(word, ids);
      it = cache.words.emplace(word, std::move(ids)).first;
    }
    out.insert(out.end(), it->second.begin(), it->second.end());
  }

  void encode_segment(std::string_view seg, bool at_start, std::vector<uint32_t>& out) const {
    std::string norm = normalizer ? normalizer(seg) : std::string(seg);
    std::vector<Piece> pieces{Piece{std::move(norm), at_start}};
    if (pre_tokenizer) pre_tokenizer(pieces);
    for (const auto& p : pieces)
      if (!p.text.empty()) tokenize_word(p.text, out);
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;

namespace {

Result<std::unique_ptr<Tokenizer::Impl>> build_impl(const json& j, const Vocab* scanned) {
  auto impl = std::make_unique<Tokenizer::Impl>();
  auto n = tokenizer::make_normalizer(j.value("normalizer", json()));
  if (!n.ok()) return n.take_error();
  impl->normalizer = *n;
  auto p = tokenizer::make_pre_tokenizer(j.value("pre_tokenizer", json()));
  if (!p.ok()) return p.take_error();
  impl->pre_tokenizer = *p;
  auto m = tokenizer::make_model(j.at("model"), scanned);
  if (!m.ok()) return m.take_error();
  impl->model = std::move(*m);
  size_t top = impl->model->top;
  std::vector<size_t> lens = std::move(impl->model->token_lens);
  impl->model->token_lens = {};
  if (j.contains("added_tokens") && j["added_tokens"].is_array())
    for (const auto& a : j["added_tokens"]) {
      std::string c = a.at("content").get<std::string>();
      uint32_t id = a.at("id").get<uint32_t>();
      top = std::max<size_t>(top, id + 1);
      if (!c.empty()) impl->added.push_back({std::move(c), id});
    }
  std::stable_sort(impl->added.begin(), impl->added.end(),
                   [](const Added& a, const Added& b) { return a.content.size() > b.content.size(); });
  impl->vocab_size = top;
  if (!lens.empty()) {
    std::nth_element(lens.begin(), lens.begin() + static_cast<long>(lens.size() / 2), lens.end());
    impl->median_bytes = std::max<size_t>(1, lens[lens.size() / 2]);
  }
  return impl;
}

}  // namespace

Result<std::unique_ptr<Tokenizer>> Tokenizer::parse(std::string_view json_text) {
  // The quick way first: the vocabulary by the scanner, the rest as a
  // document. Whatever it cannot take, the whole document decides, errors
  // included.
  {
    Vocab vocab;
    std::optional<std::string> rest = tokenizer::take_vocab(json_text, vocab);
    if (rest) {
      try {
        json j = json::parse(*rest);
        auto impl = build_impl(j, &vocab);
        if (impl.ok()) return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(*impl)));
      } catch (const std::exception&) {
      } catch (const ReadAsDocument&) {
      }
    }
  }
  try {
    json j = json::parse(json_text);
    auto impl = build_impl(j, nullptr);
    if (!impl.ok()) return impl.take_error();
    return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(*impl)));
  } catch (const std::exception& e) {
    return err(std::string("tokenizer.json: ") + e.what());
  }
}

Result<std::unique_ptr<Tokenizer>> Tokenizer::load(const std::filesystem::path& file) {
  // Mapped rather than read: the file is large, and nothing of it is kept.
  if (int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    struct stat st {};
    void* m = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m != MAP_FAILED) {
      auto t = parse(std::string_view(static_cast<const char*>(m), static_cast<size_t>(st.st_size)));
      ::munmap(m, static_cast<size_t>(st.st_size));
      return t;
    }
  }
  auto text = fs::read_file(file);
  if (!text.ok()) return text.take_error();
  return parse(*text);
}

std::vector<uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<uint32_t> out;
  size_t pos = 0, seg = 0;
  while (!impl_->added.empty() && pos < text.size()) {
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
