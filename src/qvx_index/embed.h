// Text embeddings for the knowledge index: the `Embedder` interface, its one
// implementation over a Model2Vec static model folder, where that folder is
// found, and storing vectors in `chunks_vec`. Without a model folder the
// index is keyword-only: callers hold no embedder and skip every vector step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/sqlite.h"
#include "util/result.h"

namespace qvx::qvx_index {

class StaticModel;  // the loaded tokenizer and embedding table (embed.cpp)

// The id recorded in meta `embed_model_id`, whatever folder the model came from.
inline constexpr const char* kEmbedModelId = "potion-multilingual-128M";
// Texts per embedding call and per transaction in the backfill.
inline constexpr size_t kEmbedBatch = 64;

using Vector = std::vector<float>;

// Holders share one immutable instance; `embed` may be called from several
// threads at once (each thread keeps its own scratch and word memory).
class Embedder {
 public:
  virtual ~Embedder() = default;
  // One vector per text, in input order.
  virtual Result<std::vector<Vector>> embed(const std::vector<std::string>& texts) const = 0;
  virtual uint64_t dim() const = 0;
  virtual std::string model_id() const = 0;
  // What tells this model's vectors from another model's under the same id
  // (see model_fingerprint); empty when there is nothing to tell.
  virtual std::string fingerprint() const { return {}; }
};

// Every model folder is recorded under the one id kEmbedModelId, so an index
// also keeps the fingerprint of the model whose vectors it holds: the vector
// length, '#', and 12 hex digits of BLAKE3 over the folder's config.json
// (its first MiB), a line feed and the size of model.safetensors in decimal.
// Another model put in the folder's place changes it; the folder's name and
// place do not.
std::string model_fingerprint(const std::filesystem::path& folder, uint64_t dim);

class Model2VecEmbedder final : public Embedder {
 public:
  // Loads `tokenizer.json`, `config.json` and `model.safetensors` from the
  // folder, as model2vec saves them; a vocabulary-quantized model's
  // `mapping` and `weights` tensors too. A model in which some token has no
  // row (a short table, or a mapping that is missing, misshapen or points
  // outside the table) does not load. Errors: "model2vec load {folder}:
  // {reason}", or "model2vec probe-encode zwrócił pusty wektor".
  // The tokenizer's built tables are kept in model_cache_dir() between
  // processes (see Tokenizer::load); `cache_dir` names another folder, or
  // none to build them in memory only.
  static Result<std::shared_ptr<Model2VecEmbedder>> load(const std::filesystem::path& folder);
  static Result<std::shared_ptr<Model2VecEmbedder>> load(const std::filesystem::path& folder,
                                                         const std::optional<std::filesystem::path>& cache_dir);

  // An empty list gives an empty list; otherwise never fails.
  Result<std::vector<Vector>> embed(const std::vector<std::string>& texts) const override;
  uint64_t dim() const override { return dim_; }
  std::string model_id() const override { return kEmbedModelId; }
  std::string fingerprint() const override { return fingerprint_; }

  Model2VecEmbedder(std::shared_ptr<const StaticModel> model, uint64_t dim, std::string fingerprint)
      : model_(std::move(model)), dim_(dim), fingerprint_(std::move(fingerprint)) {}

 private:
  std::shared_ptr<const StaticModel> model_;
  uint64_t dim_;
  std::string fingerprint_;
};

// Where built model tables are kept: $XDG_CACHE_HOME/quorvance/models, else
// ~/.cache/quorvance/models (the user's cache folder, as the desktop
// program's other caches: the model folder itself may be installed
// read-only, and the tables are derived data that may be deleted at any
// time). None when neither variable is set.
std::optional<std::filesystem::path> model_cache_dir();

// QVX_MODEL_DIR when it names an existing folder (links followed), else
// resources/models/potion-multilingual-128M, else the same path below src/
// (a development run from the repository root); both relative to the working
// folder. None when no candidate exists.
std::optional<std::filesystem::path> resolve_model_dir();

// The vector as the BLOB vec0 takes: little-endian IEEE 32-bit floats.
std::vector<uint8_t> vec_blob(const Vector& v);

// INSERT INTO chunks_vec(rowid, embedding) VALUES(?1, ?2).
Status insert_vec(Db& db, int64_t chunk_id, const Vector& v);

// Embeds every chunk that has no row in chunks_vec, in batches of
// kEmbedBatch with one transaction per batch, then sets meta
// embed_needs_reembed = "0". Returns the number embedded. Stops at the first
// failing batch (earlier batches stay committed, the flag is left as it was).
Result<uint64_t> backfill_embeddings(Db& db, const Embedder& embedder);

}  // namespace qvx::qvx_index
