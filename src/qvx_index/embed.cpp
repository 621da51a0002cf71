#include "qvx_index/embed.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qvx_index/chunk.h"
#include "qvx_index/safetensors.h"
#include "qvx_index/tokenizer.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/json.h"
#include "util/text.h"

namespace qvx::qvx_index {
namespace {

// sum += row * scale over a row of little-endian floats, vectorised (the
// memcpy loads keep unaligned tables safe); built for AVX2 too where the
// processor has it.
__attribute__((target_clones("avx2", "default"))) void add_f32(float* sum, const uint8_t* row, uint64_t dim,
                                                                 float scale) {
  if (scale == 1.0f) {
    for (uint64_t d = 0; d < dim; ++d) {
      float x;
      std::memcpy(&x, row + d * 4, 4);
      sum[d] += x;
    }
    return;
  }
  for (uint64_t d = 0; d < dim; ++d) {
    float x;
    std::memcpy(&x, row + d * 4, 4);
    sum[d] += x * scale;
  }
}

}  // namespace

// A Model2Vec static model: a tokenizer and an embedding table; a text's
// vector is the mean of its tokens' rows, unit-length when the model's
// configuration asks for it. A vocabulary-quantized model has fewer rows
// than tokens: its `mapping` tensor gives each token's row, and `weights`
// (which any model may carry) a scale per token.
class StaticModel {
 public:
  std::unique_ptr<Tokenizer> tok;
  std::unique_ptr<SafetensorsFile> file;
  const TensorView* table = nullptr;
  // Read in place from the mapped file, one entry per token met: copying
  // them out would cost every process a pass over the whole vocabulary.
  const TensorView* mapping = nullptr;  // token id -> row; none: the row is the id
  const TensorView* weights = nullptr;  // token id -> scale; none: 1
  uint64_t rows = 0, dim = 0;
  bool normalize = false;
  size_t max_tokens = 512;  // as the reference runtime: longer texts are cut
  size_t median_token_bytes = 1;
  std::optional<uint32_t> unk;

  std::vector<float> encode(std::string_view text) const {
    // Cut the text before tokenising: past max_tokens tokens nothing counts.
    // (A text of no more bytes than that has no more characters either.)
    size_t max_chars = max_tokens * median_token_bytes, chars = 0, cut = text.size();
    for (size_t i = 0; text.size() > max_chars && i < text.size(); ++i)
      if (text::is_char_start(text, i) && chars++ == max_chars) {
        cut = i;
        break;
      }
    std::vector<uint32_t> ids = tok->encode(text.substr(0, cut));
    if (unk) ids.erase(std::remove(ids.begin(), ids.end(), *unk), ids.end());
    if (ids.size() > max_tokens) ids.resize(max_tokens);

    // The load checked that every id the tokenizer gives has a row.
    std::vector<float> sum(dim, 0.0f);
    auto row_of = [&](uint32_t id) { return mapping ? static_cast<uint64_t>(element_i64(*mapping, id)) : id; };
    const size_t row_bytes = dim * dtype_size(table->dtype);
    for (size_t k = 0; k < ids.size(); ++k) {
      // The rows are scattered over a table far larger than the caches:
      // ask for the next one while this one is added.
      if (k + 1 < ids.size()) {
        const uint8_t* next = table->data + row_of(ids[k + 1]) * row_bytes;
        for (size_t b = 0; b < row_bytes; b += 64) __builtin_prefetch(next + b);
      }
      add_row(sum.data(), row_of(ids[k]), weights ? element_f32(*weights, ids[k]) : 1.0f);
    }
    float count = static_cast<float>(std::max<size_t>(ids.size(), 1));
    for (float& v : sum) v /= count;
    if (normalize) {
      double n2 = 0;
      for (float v : sum) n2 += static_cast<double>(v) * v;
      float norm = static_cast<float>(std::max(std::sqrt(n2), 1e-12));
      for (float& v : sum) v /= norm;
    }
    return sum;
  }

 private:
  void add_row(float* sum, uint64_t row, float scale) const {
    const uint8_t* p = table->data + row * dim * dtype_size(table->dtype);
    switch (table->dtype) {
      case Dtype::F32: add_f32(sum, p, dim, scale); break;
      case Dtype::F16: {
        for (uint64_t d = 0; d < dim; ++d) {
          uint16_t h;
          std::memcpy(&h, p + d * 2, 2);
          sum[d] += f16_to_f32(h) * scale;
        }
        break;
      }
      case Dtype::I8: {
        const auto* q = reinterpret_cast<const int8_t*>(p);
        for (uint64_t d = 0; d < dim; ++d) sum[d] += static_cast<float>(q[d]) * scale;
        break;
      }
      default: {
        TensorView v = *table;
        for (uint64_t d = 0; d < dim; ++d) sum[d] += element_f32(v, row * dim + d) * scale;
      }
    }
  }
};

namespace {

std::string shape_text(const std::vector<uint64_t>& shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) out += (i ? "," : "") + std::to_string(shape[i]);
  return out + "]";
}

bool is_integer(Dtype d) {
  return d == Dtype::I64 || d == Dtype::I32 || d == Dtype::I16 || d == Dtype::I8 || d == Dtype::U8;
}

bool is_float(Dtype d) {
  return d == Dtype::F64 || d == Dtype::F32 || d == Dtype::F16 || d == Dtype::BF16;
}

// A per-token tensor must have one entry for every id the tokenizer can
// give; a short or misshapen one would leave tokens without a row, and
// texts of them would embed as zeros without a word.
Status check_per_token(const TensorView& t, const char* name, bool integer, uint64_t vocab) {
  if (integer ? !is_integer(t.dtype) : !is_float(t.dtype))
    return err(std::string(name) + " tensor has dtype " + dtype_name(t.dtype) + ", expected " +
               (integer ? "an integer type" : "a float type"));
  if (t.shape.size() != 1)
    return err(std::string(name) + " tensor has shape " + shape_text(t.shape) + ", expected [" + std::to_string(vocab) + "]");
  if (t.shape[0] < vocab)
    return err(std::string(name) + " tensor has " + std::to_string(t.shape[0]) + " entries for a vocabulary of " +
               std::to_string(vocab) + " tokens");
  return {};
}

// The token-to-row table: `mapping` when the vocabulary was quantized, else
// the table has a row per token itself.
Status read_token_tables(StaticModel& m) {
  const uint64_t vocab = m.tok->vocab_size();
  if (const auto* map = m.file->find("mapping")) {
    QVX_TRY(check_per_token(*map, "mapping", true, vocab));
    for (uint64_t id = 0; id < vocab; ++id) {
      int64_t row = element_i64(*map, id);
      if (row < 0 || static_cast<uint64_t>(row) >= m.rows)
        return err("mapping tensor sends token " + std::to_string(id) + " to row " + std::to_string(row) +
                   " of an embeddings tensor with " + std::to_string(m.rows) + " rows");
    }
    m.mapping = map;
  } else if (m.rows < vocab) {
    return err("embeddings tensor has " + std::to_string(m.rows) + " rows for a vocabulary of " + std::to_string(vocab) +
               " tokens, and there is no mapping tensor");
  }
  if (const auto* w = m.file->find("weights")) {
    QVX_TRY(check_per_token(*w, "weights", false, vocab));
    m.weights = w;
  }
  return {};
}

Result<std::shared_ptr<StaticModel>> load_static(const std::filesystem::path& folder,
                                                 const std::optional<std::filesystem::path>& cache_dir) {
  auto m = std::make_shared<StaticModel>();
  auto cfg_text = fs::read_file(folder / "config.json");
  if (!cfg_text.ok()) return cfg_text.take_error();
  auto cfg = jsonx::parse(*cfg_text);
  if (!cfg) return err("config.json: " + cfg.error());
  if (!cfg->is_object()) return err("config.json is not an object");
  if (auto n = cfg->find("normalize"); n != cfg->end() && n->is_boolean()) m->normalize = n->get<bool>();
  auto tok = Tokenizer::load(folder / "tokenizer.json", cache_dir);
  if (!tok.ok()) return tok.take_error();
  m->tok = std::move(*tok);
  m->unk = m->tok->unk_id();
  m->median_token_bytes = m->tok->median_token_bytes();

  auto file = SafetensorsFile::open(folder / "model.safetensors");
  if (!file.ok()) return file.take_error();
  m->file = std::move(*file);
  m->table = m->file->find("embeddings");
  if (!m->table && m->file->tensors().size() == 1) m->table = &m->file->tensors().begin()->second;
  if (!m->table) return err("model.safetensors has no embeddings tensor");
  if (m->table->shape.size() != 2) return err("embeddings tensor is not two-dimensional");
  switch (m->table->dtype) {
    case Dtype::F64:
    case Dtype::F32:
    case Dtype::F16:
    case Dtype::BF16:
    case Dtype::I8: break;
    default: return err(std::string("unsupported embeddings dtype ") + dtype_name(m->table->dtype));
  }
  m->rows = m->table->shape[0];
  m->dim = m->table->shape[1];
  QVX_TRY(read_token_tables(*m));
  return m;
}

}  // namespace

Result<std::shared_ptr<Model2VecEmbedder>> Model2VecEmbedder::load(const std::filesystem::path& folder) {
  return load(folder, model_cache_dir());
}

Result<std::shared_ptr<Model2VecEmbedder>> Model2VecEmbedder::load(const std::filesystem::path& folder,
                                                                   const std::optional<std::filesystem::path>& cache_dir) {
  auto m = load_static(folder, cache_dir);
  if (!m.ok()) return err("model2vec load " + folder.string() + ": " + m.error());
  std::vector<float> probe = (*m)->encode("probe");
  if (probe.empty()) return err("model2vec probe-encode zwrócił pusty wektor");
  return std::make_shared<Model2VecEmbedder>(*m, probe.size(), model_fingerprint(folder, probe.size()));
}

std::string model_fingerprint(const std::filesystem::path& folder, uint64_t dim) {
  // The weights are not hashed: they run to hundreds of megabytes, read at
  // every start of every tool.
  std::string seen = fs::read_head(folder / "config.json", 1 << 20).value_or("");
  std::error_code ec;
  auto weights = std::filesystem::file_size(folder / "model.safetensors", ec);
  seen += "\n" + std::to_string(ec ? 0 : weights);
  return std::to_string(dim) + "#" + hash::blake3_hex(seen).substr(0, 12);
}

Result<std::vector<Vector>> Model2VecEmbedder::embed(const std::vector<std::string>& texts) const {
  std::vector<Vector> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(model_->encode(t));
  return out;
}

std::optional<std::filesystem::path> model_cache_dir() {
  // Relative values are ignored, as the XDG rules say.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base;
  if (xdg && *xdg == '/') base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home == '/') base = std::filesystem::path(home) / ".cache";
  else return std::nullopt;
  return base / "quorvance" / "models";
}

std::optional<std::filesystem::path> resolve_model_dir() {
  if (const char* env = std::getenv("QVX_MODEL_DIR"); env && *env && fs::is_dir(env))
    return std::filesystem::path(env);
  const std::filesystem::path rel = std::filesystem::path("resources") / "models" / kEmbedModelId;
  for (const auto& c : {rel, std::filesystem::path("src") / rel})
    if (fs::is_dir(c)) return c;
  return std::nullopt;
}

std::vector<uint8_t> vec_blob(const Vector& v) {
  std::vector<uint8_t> out(v.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
    return out;
  }
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return out;
}

Status insert_vec(Db& db, int64_t chunk_id, const Vector& v) {
  auto st = db.cached("INSERT INTO chunks_vec(rowid, embedding) VALUES(?1, ?2)");
  if (!st.ok()) return st.take_error();
  (*st)->bind(1, chunk_id);
  // On a little-endian machine the floats already are the stored bytes:
  // bound where they lie, without a copy per vector.
  std::vector<uint8_t> swapped;
  if constexpr (std::endian::native == std::endian::little) {
    (*st)->bind_blob_in_place(2, v.data(), v.size() * sizeof(float));
  } else {
    swapped = vec_blob(v);
    (*st)->bind_blob_in_place(2, swapped.data(), swapped.size());
  }
  Status s = (*st)->run();
  (*st)->reset();  // clears the bindings too: the vector's bytes are not the statement's to keep
  return s;
}

namespace {

Status store_batch(Db& db, const std::vector<int64_t>& ids, const std::vector<Vector>& vecs) {
  QVX_TRY(db.exec("BEGIN"));
  for (size_t i = 0; i < ids.size(); ++i) {
    Status s = insert_vec(db, ids[i], vecs[i]);
    if (!s.ok()) {
      (void)db.exec("ROLLBACK");
      return s;
    }
  }
  Status c = db.exec("COMMIT");
  if (!c.ok()) (void)db.exec("ROLLBACK");
  return c;
}

}  // namespace

Result<uint64_t> backfill_embeddings(Db& db, const Embedder& embedder) {
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    auto st = db.prepare("SELECT id, text FROM chunks WHERE id NOT IN (SELECT rowid FROM chunks_vec)");
    if (!st.ok()) return st.take_error();
    for (;;) {
      auto r = st->step();
      if (!r.ok()) return r.take_error();
      if (!*r) break;
      rows.emplace_back(st->int64(0), st->text(1));
    }
  }
  uint64_t done = 0;
  for (size_t b = 0; b < rows.size(); b += kEmbedBatch) {
    size_t e = std::min(rows.size(), b + kEmbedBatch);
    std::vector<int64_t> ids;
    std::vector<std::string> texts;
    for (size_t i = b; i < e; ++i) {
      ids.push_back(rows[i].first);
      texts.push_back(normalize_chunk(rows[i].second));
    }
    auto vecs = embedder.embed(texts);
    if (!vecs.ok()) return vecs.take_error();
    if (vecs->size() != texts.size())
      return err("backfill: embedder zwrócił " + std::to_string(vecs->size()) + " wektorów dla " +
                 std::to_string(texts.size()) + " tekstów");
    QVX_TRY(store_batch(db, ids, *vecs));
    done += ids.size();
  }
  auto st = db.prepare("INSERT INTO meta(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2");
  if (!st.ok()) return st.take_error();
  st->bind(1, std::string("embed_needs_reembed")).bind(2, std::string("0"));
  QVX_TRY(st->run());
  return done;
}

}  // namespace qvx::qvx_index
