/*
 * Builds a synthetic embedding model folder: a Unigram tokenizer, its configuration files and a
 * float table with one row for each piece. The filler pieces and the words handed to callers are
 * both joined from one fixed set of syllables, so generated text meets the vocabulary. A single
 * seeded generator draws the filler words first and the table after them, so a change to the words
 * also changes the table.
 */
#include "gen_model.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include "qvx_index/safetensors.h"

namespace qvx::bench {
namespace {

namespace stdfs = std::filesystem;

// Built once, on the first call: 20 beginnings x 10 middles x 8 endings give 1600 distinct
// syllables.
const std::vector<std::string>& syllables() {
  static const std::vector<std::string> s = [] {
    const char* on[] = {"", "b", "k", "d", "g", "m", "n", "p", "r", "s", "t", "w", "z", "pr", "st", "tr", "ch", "sz", "dz", "gr"};
    const char* nu[] = {"a", "e", "i", "o", "u", "y", "ą", "ę", "ó", "ie"};
    const char* co[] = {"", "n", "r", "s", "k", "m", "ł", "ść"};
    std::vector<std::string> out;
    for (auto a : on)
      for (auto b : nu)
        for (auto c : co) out.push_back(std::string(a) + b + c);
    return out;
  }();
  return s;
}

}  // namespace

std::string syllable_word(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> syl(0, syllables().size() - 1), len(1, 3);
  std::string w;
  for (size_t i = len(rng); i > 0; --i) w += syllables()[syl(rng)];
  return w;
}

void ensure_unigram_model(const stdfs::path& dir, const std::vector<std::string>& marks, const json& normalizer) {
  // Only the marker is checked, so a folder made with other marks or another normalizer is reused
  // as it is.
  if (stdfs::exists(dir / "done")) return;
  std::fprintf(stderr, "generating the model in %s\n", dir.c_str());
  stdfs::create_directories(dir);
  std::mt19937 rng(7);
  ordered_json vocab = ordered_json::array();
  // The unknown piece must come first, since unk_id and the added token below both refer to it as
  // 0.
  vocab.push_back(ordered_json::array({"<unk>", 0.0}));
  std::set<std::string> seen{"<unk>"};
  auto add = [&](const std::string& t) {
    // The score falls with the piece's position: the first one added sees a size of 1 and gets -1
    // - ln 1 = -1, the next -1 - ln 2, about -1.69. A duplicate is skipped and takes no id.
    if (seen.insert(t).second) vocab.push_back(ordered_json::array({t, -1.0 - std::log(static_cast<double>(vocab.size()))}));
  };
  add("\u2581");
  for (const auto& s : syllables()) add(s), add("\u2581" + s);
  for (const auto& p : marks) add(p), add("\u2581" + p);
  for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c)), add(std::string("\u2581") + c);
  // Each turn adds one piece at most, so filling stops at kModelVocab, the table's row count. A
  // duplicate leaves the size alone and another word is drawn; two sizes in three take the
  // word-start marker.
  while (vocab.size() < kModelVocab) {
    std::string w = syllable_word(rng);
    add(vocab.size() % 3 ? "\u2581" + w : w);
  }
  // The files as model2vec saves a model: tokenizer.json with every key the
  // tokenizers library writes, config.json with model2vec's keys, and
  // modules.json.
  const ordered_json metaspace = {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}};
  ordered_json tok;
  tok["version"] = "1.0";
  tok["truncation"] = nullptr;
  tok["padding"] = nullptr;
  tok["added_tokens"] = ordered_json::array({{{"id", 0}, {"content", "<unk>"}, {"single_word", false}, {"lstrip", false},
                                              {"rstrip", false}, {"normalized", false}, {"special", true}}});
  tok["normalizer"] = ordered_json::parse(normalizer.dump());
  tok["pre_tokenizer"] = metaspace;
  tok["post_processor"] = nullptr;
  tok["decoder"] = metaspace;
  tok["model"] = {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", std::move(vocab)}, {"byte_fallback", false}};
  std::ofstream(dir / "tokenizer.json") << tok.dump();
  const ordered_json cfg = {{"model_type", "model2vec"}, {"architectures", {"StaticModel"}},
                            {"tokenizer_name", "qvx/bench-unigram"}, {"apply_pca", kModelDim},
                            {"apply_zipf", true}, {"hidden_dim", kModelDim},
                            {"seq_length", 1000000}, {"normalize", true},
                            {"embedding_dtype", "float32"}};
  std::ofstream(dir / "config.json") << cfg.dump(4);
  std::ofstream(dir / "modules.json") << R"([
    {"idx": 0, "name": "0", "path": ".", "type": "sentence_transformers.models.StaticEmbedding"},
    {"idx": 1, "name": "1", "path": "1_Normalize", "type": "sentence_transformers.models.Normalize"}
])";
  std::string bytes(kModelVocab * kModelDim * 4, '\0');
  std::normal_distribution<float> nd(0, 1);
  auto* f = reinterpret_cast<float*>(bytes.data());
  for (size_t i = 0; i < kModelVocab * kModelDim; ++i) f[i] = nd(rng);
  auto st = qvx_index::write_safetensors(dir / "model.safetensors", {{"embeddings", qvx_index::Dtype::F32, {kModelVocab, kModelDim}, bytes}});
  if (!st.ok()) std::fprintf(stderr, "%s\n", st.error().c_str());
  std::ofstream(dir / "done") << "1\n";
}

}  // namespace qvx::bench
