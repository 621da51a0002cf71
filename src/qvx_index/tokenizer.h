// A reader of Hugging Face `tokenizer.json` files, enough for static
// embedding models: the WordPiece, Unigram and BPE models with the common
// normalizers (Sequence, Lowercase, NFC/NFD/NFKC/NFKD, StripAccents, Strip,
// Replace, Prepend, BertNormalizer, Precompiled) and pre-tokenizers
// (Sequence, Whitespace, WhitespaceSplit, BertPreTokenizer, Punctuation,
// Metaspace, ByteLevel, Digits, Split), and added tokens. Encoding adds no
// special tokens: there is no post-processor step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace qvx::qvx_index {

class Tokenizer {
 public:
  struct Impl;
  // Errors name what was not understood, e.g. "unsupported normalizer: NMT".
  static Result<std::unique_ptr<Tokenizer>> parse(std::string_view json_text);
  // With `tables_dir`, the built tables are kept in a file there, keyed by
  // the identity of `file` (path, size, modification time, inode): a later
  // load maps them in place instead of building them. A tables file that
  // is stale, cut short or damaged is built again; a folder that cannot be
  // written leaves the tables in memory only. Either way the tokenizer is
  // the same.
  static Result<std::unique_ptr<Tokenizer>> load(const std::filesystem::path& file,
                                                 const std::optional<std::filesystem::path>& tables_dir = std::nullopt);
  ~Tokenizer();

  // Token ids of `text`; immutable and safe to call from several threads.
  std::vector<uint32_t> encode(std::string_view text) const;

  // The steps on their own, for tests and diagnostics.
  std::string normalize(std::string_view text) const;
  std::vector<std::string> pre_tokenize(std::string_view normalized) const;

  std::optional<uint32_t> token_to_id(std::string_view token) const;
  // The model's unknown token, when it has one that is in the vocabulary.
  std::optional<uint32_t> unk_id() const;
  // One more than the largest id of the vocabulary and the added tokens.
  size_t vocab_size() const;
  // Median length in bytes of the vocabulary's token texts.
  size_t median_token_bytes() const;

 private:
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvx::qvx_index
