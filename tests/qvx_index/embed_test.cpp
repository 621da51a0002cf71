/*
 * Writes small model2vec folders to the temporary directory, loads them with the real embedder and
 * compares the vectors with means worked out by hand from the row tables below. Folders that are
 * damaged or do not fit together must fail at load, and threads sharing a model must get what one
 * thread gets. The second half runs the backfill over a temporary SQLite database with a fake
 * embedder that records its calls, so batching, rollback and the re-embed flag can be checked
 * without a model. Token ids tie the fixtures together: the tokenizer's vocabulary, kRows,
 * kMapping and kWeights are all indexed by the same twelve ids, so a change to one needs the same
 * change in the others.
 */
#include "qvx_index/embed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "qvx_index/database.h"
#include "qvx_index/safetensors.h"
#include "qvx_index/tokenizer_fixture.h"
#include "util/json.h"
#include "util/sqlite.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using qvx_index::Vector;

// ---- model folders --------------------------------------------------------

// The folder model2vec's save_pretrained writes: model.safetensors with
// `embeddings` (rows x dim), and for a vocabulary-quantized model `mapping`
// (token -> row, int64) and `weights` (a float per token); tokenizer.json as
// the tokenizers library saves it; config.json with the keys model2vec puts
// there; modules.json for sentence-transformers; and the model card.

// The WordPiece tokenizer above with every top-level key of a saved file,
// its special tokens among the added tokens and a post-processor that would
// add [CLS] and [SEP]: model2vec encodes without special tokens.
std::string saved_tokenizer_json() {
  json wp = wordpiece_json();
  // Ids 10 and 11 follow the ids 0 to 9 of the base vocabulary and must stay equal to the
  // positions of [CLS] and [SEP] in kRows and to the ids repeated below.
  wp["model"]["vocab"]["[CLS]"] = 10;
  wp["model"]["vocab"]["[SEP]"] = 11;
  auto added = [](int id, const char* content) {
    return ordered_json{{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false},
                        {"rstrip", false},  {"normalized", false}, {"special", true}};
  };
  auto special = [](const char* t, int id) { return ordered_json{{"id", t}, {"ids", {id}}, {"tokens", {t}}}; };
  // The outer braces make an object with the single key `kind`, whose value is an object again, as
  // in {"Sequence": {"id": "A", "type_id": 0}}.
  auto piece = [](const char* kind, const char* id) { return ordered_json{{kind, {{"id", id}, {"type_id", 0}}}}; };
  ordered_json j;
  j["version"] = "1.0";
  j["truncation"] = nullptr;
  j["padding"] = nullptr;
  j["added_tokens"] = {added(0, "[UNK]"), added(10, "[CLS]"), added(11, "[SEP]")};
  j["normalizer"] = {{"type", "BertNormalizer"}, {"clean_text", true}, {"handle_chinese_chars", true},
                     {"strip_accents", nullptr}, {"lowercase", true}};
  j["pre_tokenizer"] = {{"type", "BertPreTokenizer"}};
  j["post_processor"] = {
      {"type", "TemplateProcessing"},
      {"single", {piece("SpecialToken", "[CLS]"), piece("Sequence", "A"), piece("SpecialToken", "[SEP]")}},
      {"pair", {piece("SpecialToken", "[CLS]"), piece("Sequence", "A"), piece("SpecialToken", "[SEP]"),
                piece("Sequence", "B"), piece("SpecialToken", "[SEP]")}},
      {"special_tokens", {{"[CLS]", special("[CLS]", 10)}, {"[SEP]", special("[SEP]", 11)}}}};
  j["decoder"] = {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}};
  // wp is a json and j an ordered_json, so the model passes from one type to the other as text.
  j["model"] = ordered_json::parse(wp["model"].dump());
  return j.dump();
}
// Ids 0 to 11, so this must equal kRows.size(). It is also the length a `mapping` or `weights`
// tensor needs in order to load.
constexpr uint64_t kSavedVocab = 12;

// Spells a tensor type the way numpy does, for `embedding_dtype` in config.json. Types without a
// case of their own come out as float64.
const char* numpy_dtype(qvx_index::Dtype d) {
  switch (d) {
    case qvx_index::Dtype::F32: return "float32";
    case qvx_index::Dtype::F16: return "float16";
    case qvx_index::Dtype::I8: return "int8";
    default: return "float64";
  }
}

// `tensors` starts with `embeddings`; config.json says what model2vec would
// say of them.
stdfs::path write_model(const std::string& name, const std::vector<qvx_index::TensorData>& tensors, bool normalize) {
  // The process id keeps test processes that run at the same time apart. Within one process the
  // name alone decides, so a second call with the same name wipes the folder of the first.
  stdfs::path dir = stdfs::path(::testing::TempDir()) / ("qvx-embed-" + name + "-" + std::to_string(getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // path.
  EXPECT_TRUE(qvx_index::write_safetensors(dir / "model.safetensors", tensors).ok());
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before a load reads it.
  std::ofstream(dir / "tokenizer.json") << saved_tokenizer_json();
  ordered_json cfg = {{"model_type", "model2vec"}, {"architectures", {"StaticModel"}},
                      {"tokenizer_name", "qvx/test-bert"}, {"apply_pca", 4},
                      {"apply_zipf", true}, {"hidden_dim", tensors[0].shape.back()},
                      {"seq_length", 1000000}, {"normalize", normalize},
                      {"embedding_dtype", numpy_dtype(tensors[0].dtype)}};
  // Only the exact name `mapping` marks the folder as vocabulary-quantized. The count written is
  // the number of rows, for example 3 for centroids(), not the number of tokens.
  for (const auto& t : tensors)
    if (t.name == "mapping") cfg["vocabulary_quantization"] = tensors[0].shape[0];
  std::ofstream(dir / "config.json") << cfg.dump(4);
  ordered_json modules = ordered_json::array(
      {{{"idx", 0}, {"name", "0"}, {"path", "."}, {"type", "sentence_transformers.models.StaticEmbedding"}}});
  // The normalize setting is written twice, here as a second module and above as the flag in
  // config.json, and the two have to agree.
  if (normalize)
    modules.push_back({{"idx", 1}, {"name", "1"}, {"path", "1_Normalize"}, {"type", "sentence_transformers.models.Normalize"}});
  std::ofstream(dir / "modules.json") << modules.dump(4);
  std::ofstream(dir / "README.md") << "---\nlibrary_name: model2vec\nlicense: mit\n---\n# " << name << "\n";
  return dir;
}

// Loads keep the tokenizer's tables in a folder of the test run, never in
// the user's cache.
Result<std::shared_ptr<qvx_index::Model2VecEmbedder>> load_model(const stdfs::path& dir) {
  // The table folder depends on the process id alone, so every load in one run shares it and a
  // later load can meet the tables an earlier one saved.
  return qvx_index::Model2VecEmbedder::load(dir,
                                            stdfs::path(::testing::TempDir()) / ("qvx-embed-tables-" + std::to_string(getpid())));
}

template <typename T>
std::string raw_bytes(const std::vector<T>& v) {
  // Copies the elements as they lie in memory, so T must be trivially copyable and the bytes have
  // the host's order. Safetensors data is little-endian, which makes these fixtures right on
  // little-endian hosts.
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Moves sign, exponent and mantissa into their half-precision places. For 0.5 the exponent field
// 126 becomes 126 - 127 + 15 = 14, which gives 0x3800; -1 gives 0xBC00.
uint16_t to_f16(float f) {  // exact for the small values used here
  uint32_t b;
  std::memcpy(&b, &f, 4);
  // Zero has the exponent field 0, which the rebiasing below would wrap to a huge unsigned number.
  // Only its sign bit is carried over.
  if ((b & 0x7FFFFFFF) == 0) return static_cast<uint16_t>(b >> 16);
  // The low 13 mantissa bits are cut off without rounding, and the new exponent must lie between 1
  // and 30. The values in kRows meet both conditions.
  uint32_t sign = (b >> 16) & 0x8000, exp = ((b >> 23) & 0xFF) - 127 + 15, mant = (b >> 13) & 0x3FF;
  return static_cast<uint16_t>(sign | exp << 10 | mant);
}

// One row per token id, dimension 4. The rows of [UNK], [CLS] and [SEP]
// are large so that counting any of them shows.
const std::vector<std::vector<float>> kRows = {
    {9, 9, 9, 9},        // [UNK]
    {1, 2, 0, -1},       // hello
    {0.5f, 0, 3, 1},     // world
    {0, 1, 1, 0},        // ##s
    {1, 0, 0, 0},        // un
    {0, 1, 0, 0},        // ##aff
    {0, 0, 1, 0},        // ##able
    {2, 0, 0, 0},        // ,
    {0, 0, 0, 4},        // !
    {0, 0, 2, 0},        // 中
    {7, 7, 7, 7},        // [CLS]
    {5, 5, 5, 5},        // [SEP]
};

// Stores kRows in the given type, row after row. Any type other than F32 and F16 takes the int8
// branch.
qvx_index::TensorData embeddings(qvx_index::Dtype dtype) {
  std::string bytes;
  for (const auto& row : kRows)
    for (float f : row) {
      if (dtype == qvx_index::Dtype::F32) {
        bytes += raw_bytes(std::vector<float>{f});
      } else if (dtype == qvx_index::Dtype::F16) {
        bytes += raw_bytes(std::vector<uint16_t>{to_f16(f)});
      } else {
        // Doubling turns the 0.5 in the row of "world" into the whole number 1, and the largest
        // value, 9, becomes 18, well inside int8. Each mean is then twice the one in kPlainMeans,
        // so only normalized results can be compared with it.
        bytes.push_back(static_cast<char>(static_cast<int8_t>(f * 2)));  // int8 keeps the directions
      }
    }
  return {"embeddings", dtype, {kRows.size(), 4}, bytes};
}

// Scales a vector to length 1, summing in double to keep rounding small. {0, 1, 0, 1.5} has the
// squared length 3.25 and becomes about {0, 0.555, 0, 0.832}. A zero vector would give 0 / 0, so
// callers must keep it out.
std::vector<float> unit(std::vector<float> v) {
  double n = 0;
  for (float x : v) n += static_cast<double>(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(n));
  return v;
}

void expect_vec(const Vector& got, const std::vector<float>& want) {
  // Stops here on a wrong length, since the loop below indexes `got` by the size of `want`. It
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
}

// The texts and their tokens' mean rows, worked out from kRows.
struct Expected {
  // `mean` is the vector before normalizing. For "Hello, worlds!" the rows add up to {3.5, 3, 4,
  // 4}, and a fifth of that is {0.7, 0.6, 0.8, 0.8}. If the unknown token counted in "hello xyz",
  // its row of nines would make the result {5, 5.5, 4.5, 4}.
  std::string text;
  std::vector<float> mean;
};
const Expected kPlainMeans[] = {
    {"hello world", {0.75f, 1, 1.5f, 0}},                 // (hello + world) / 2
    {"Hello, worlds!", {0.7f, 0.6f, 0.8f, 0.8f}},         // hello , world ##s ! over 5
    {"hello xyz", {1, 2, 0, -1}},                         // the unknown token is left out of the mean
    {"xyz", {0, 0, 0, 0}},                                // nothing known: a zero vector, not NaN
    {"", {0, 0, 0, 0}},
};

TEST(Model2VecEmbedder, SavedFoldersOfEachDtypeGiveTheMeanOfTheRows) {
  for (auto dtype : {qvx_index::Dtype::F32, qvx_index::Dtype::F16, qvx_index::Dtype::I8})
    for (bool normalize : {true, false}) {
      if (dtype == qvx_index::Dtype::I8 && !normalize) continue;  // its rows are scaled
      SCOPED_TRACE(std::string(qvx_index::dtype_name(dtype)) + (normalize ? " normalized" : " raw"));
      auto e = load_model(
          write_model(std::string(qvx_index::dtype_name(dtype)) + (normalize ? "-n" : "-raw"), {embeddings(dtype)}, normalize));
      ASSERT_TRUE(e.ok()) << e.error();
      EXPECT_EQ((*e)->dim(), 4u);
      // The id is the same for every folder loaded here, although neither the folder's name nor
      // its config.json contains it.
      EXPECT_EQ((*e)->model_id(), "potion-multilingual-128M");
      std::vector<std::string> texts;
      for (const auto& c : kPlainMeans) texts.push_back(c.text);
      // All texts go in one call, so this also checks that the vectors come back in the order of
      // the texts and that an empty text in the list still gets a vector.
      auto v = (*e)->embed(texts);
      ASSERT_TRUE(v.ok());
      ASSERT_EQ(v->size(), texts.size());
      for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const auto& mean = kPlainMeans[i].mean;
        // A zero mean must stay zero in a normalized model too. unit() would turn it into NaN, so
        // it is compared as it stands.
        bool zero = std::all_of(mean.begin(), mean.end(), [](float x) { return x == 0; });
        expect_vec((*v)[i], normalize && !zero ? unit(mean) : mean);
      }
    }
  auto none = load_model(write_model("none", {embeddings(qvx_index::Dtype::F32)}, true));
  ASSERT_TRUE(none.ok());
  // An empty list of texts is a success with no vectors, not an error.
  auto empty = (*none)->embed({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Three rows shared by the twelve tokens.
qvx_index::TensorData centroids() {
  // Row 0 is {1, 0, 1, 0}, row 1 is {0, 2, 0, 0} and row 2 is {0, 0, 0, 3}. No two rows share a
  // nonzero component, so a wrong row shows at once in the result.
  return {"embeddings", qvx_index::Dtype::F32, {3, 4}, raw_bytes(std::vector<float>{1, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 3})};
}
// By token id: [UNK] hello world ##s un ##aff ##able , ! 中 [CLS] [SEP].
const std::vector<int64_t> kMapping = {0, 2, 1, 2, 0, 0, 0, 1, 1, 0, 0, 0};
// Only hello (2), world (0.5) and ! (4) differ from 1, so a weight that is ignored or taken from a
// neighbouring id changes the means of the texts that use them.
const std::vector<float> kWeights = {1, 2, 0.5f, 1, 1, 1, 1, 1, 4, 1, 1, 1};

TEST(Model2VecEmbedder, TheFingerprintFollowsTheModelNotItsFolder) {
  const stdfs::path a = write_model("fp-a", {embeddings(qvx_index::Dtype::F32)}, true);
  const stdfs::path moved = a.parent_path() / ("qvx-embed-fp-moved-" + std::to_string(getpid()));
  // The copy below uses no overwrite option and would fail on files left at the target. The model
  // folder holds plain files only, so a copy that does not recurse is enough.
  stdfs::remove_all(moved);
  stdfs::copy(a, moved);
  auto first = load_model(a), second = load_model(moved);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ((*first)->fingerprint(), qvx_index::model_fingerprint(a, 4));
  // The prefix is the dimension passed to model_fingerprint and a #, which leaves 12 of the 14
  // characters for the rest.
  EXPECT_TRUE((*first)->fingerprint().starts_with("4#"));
  EXPECT_EQ((*first)->fingerprint().size(), 14u);
  EXPECT_EQ((*second)->fingerprint(), (*first)->fingerprint());
  // The same numbers stored as F16 are a different model to the fingerprint, while model_id cannot
  // tell the two apart.
  auto other = load_model(write_model("fp-b", {embeddings(qvx_index::Dtype::F16)}, true));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ((*other)->model_id(), (*first)->model_id());
  EXPECT_NE((*other)->fingerprint(), (*first)->fingerprint());
}

TEST(Model2VecEmbedder, VocabularyQuantizedFolderMapsTokensToSharedRows) {
  auto e = load_model(
      write_model("quantized",
                  {centroids(), {"weights", qvx_index::Dtype::F32, {kSavedVocab}, raw_bytes(kWeights)},
                   {"mapping", qvx_index::Dtype::I64, {kSavedVocab}, raw_bytes(kMapping)}},
                  false));
  ASSERT_TRUE(e.ok()) << e.error();
  auto v = (*e)->embed({"hello world", "Hello, worlds!", "un"});
  ASSERT_TRUE(v.ok());
  // The divisor is the number of tokens, not the sum of their weights. Dividing by 2 + 0.5 would
  // give {0, 0.4, 0, 2.4} instead.
  expect_vec((*v)[0], {0, 0.5f, 0, 3});     // (2 * row 2 + 0.5 * row 1) / 2
  expect_vec((*v)[1], {0, 2.2f, 0, 1.8f});  // (2 * row 2 + row 1 + 0.5 * row 1 + row 2 + 4 * row 1) / 5
  expect_vec((*v)[2], {1, 0, 1, 0});        // row 0

  // int32 tables and a normalized model read the same way.
  auto n = load_model(write_model(
      "quantized-i32",
      {centroids(), {"mapping", qvx_index::Dtype::I32, {kSavedVocab}, raw_bytes(std::vector<int32_t>(kMapping.begin(), kMapping.end()))}},
      true));
  // This folder has no `weights` tensor, which is allowed: each token then counts once.
  ASSERT_TRUE(n.ok()) << n.error();
  auto u = (*n)->embed({"hello world"});
  ASSERT_TRUE(u.ok());
  expect_vec((*u)[0], unit({0, 1, 0, 1.5f}));  // (row 2 + row 1) / 2
}

// A token table that does not fit the vocabulary or the rows is an error at
// load, never a model that embeds texts as zeros.
TEST(Model2VecEmbedder, TokenTablesThatDoNotFitFailToLoad) {
  using qvx_index::Dtype;
  // Without a shape the tensor is one-dimensional and as long as the list. A given shape must have
  // the same number of elements, as {2, 6} has for twelve entries.
  auto mapping = [](std::vector<int64_t> m, std::vector<uint64_t> shape = {}) {
    if (shape.empty()) shape = {m.size()};
    return qvx_index::TensorData{"mapping", Dtype::I64, shape, raw_bytes(m)};
  };
  std::vector<int64_t> out_of_range = kMapping, negative = kMapping;
  // Token 8 is the "!". With three rows the last valid index is 2, so 3 is the smallest one out of
  // range.
  out_of_range[8] = 3;
  // A negative row has to be caught as a signed number; the expected message shows it as -1.
  negative[1] = -1;
  const qvx_index::TensorData weights{"weights", Dtype::F32, {kSavedVocab}, raw_bytes(kWeights)};
  // `error` is the part of the message after the folder's path. Each case spoils one thing and
  // keeps the rest valid, so its message can only come from that check: the short mapping, for
  // instance, holds only rows that exist.
  struct Case {
    std::string name;
    std::vector<qvx_index::TensorData> tensors;
    std::string error;
  } cases[] = {
      {"no-mapping", {centroids(), weights},
       "embeddings tensor has 3 rows for a vocabulary of 12 tokens, and there is no mapping tensor"},
      {"plural-name", {centroids(), weights, {"mappings", Dtype::I64, {kSavedVocab}, raw_bytes(kMapping)}},
       "embeddings tensor has 3 rows for a vocabulary of 12 tokens, and there is no mapping tensor"},
      {"float-mapping", {centroids(), {"mapping", Dtype::F32, {kSavedVocab}, raw_bytes(kWeights)}},
       "mapping tensor has dtype F32, expected an integer type"},
      {"matrix-mapping", {centroids(), mapping(kMapping, {2, 6})}, "mapping tensor has shape [2,6], expected [12]"},
      {"short-mapping", {centroids(), mapping({0, 1, 2})}, "mapping tensor has 3 entries for a vocabulary of 12 tokens"},
      {"row-out-of-range", {centroids(), mapping(out_of_range)},
       "mapping tensor sends token 8 to row 3 of an embeddings tensor with 3 rows"},
      {"negative-row", {centroids(), mapping(negative)},
       "mapping tensor sends token 1 to row -1 of an embeddings tensor with 3 rows"},
      {"short-weights", {centroids(), mapping(kMapping), {"weights", Dtype::F32, {2}, raw_bytes(std::vector<float>{1, 2})}},
       "weights tensor has 2 entries for a vocabulary of 12 tokens"},
      {"integer-weights", {centroids(), mapping(kMapping), {"weights", Dtype::I64, {kSavedVocab}, raw_bytes(kMapping)}},
       "weights tensor has dtype I64, expected a float type"},
      {"short-table", {{"embeddings", Dtype::F32, {2, 4}, raw_bytes(std::vector<float>(8, 1))}},
       "embeddings tensor has 2 rows for a vocabulary of 12 tokens, and there is no mapping tensor"},
  };
  for (const auto& c : cases) {
    stdfs::path dir = write_model("unfit-" + c.name, c.tensors, true);
    auto e = load_model(dir);
    ASSERT_FALSE(e.ok()) << c.name;
    // The whole message is compared, so the reader is told which folder, which tensor and which
    // numbers do not fit.
    EXPECT_EQ(e.error(), "model2vec load " + dir.string() + ": " + c.error) << c.name;
  }
}

TEST(Model2VecEmbedder, BrokenFoldersFailToLoad) {
  auto missing = load_model("/nonexistent/qvx-model");
  ASSERT_FALSE(missing.ok());
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(missing.error().rfind("model2vec load /nonexistent/qvx-model: ", 0), 0u) << missing.error();

  stdfs::path dir = write_model("broken", {embeddings(qvx_index::Dtype::F32)}, true);
  // Five bytes are fewer than the eight-byte header length a safetensors file starts with. The
  // cases below overwrite the same file in turn and leave the rest of the folder intact.
  std::ofstream(dir / "model.safetensors", std::ios::trunc) << "short";
  auto truncated = load_model(dir);
  ASSERT_FALSE(truncated.ok());
  EXPECT_NE(truncated.error().find("model2vec load "), std::string::npos);

  // A header that claims more data than the file holds.
  std::string header = R"({"embeddings":{"dtype":"F32","shape":[12,4],"data_offsets":[0,192]}})";
  // The file starts with the header's length as eight bytes. The header promises 12 * 4 floats,
  // 192 bytes, and only the four bytes of "tiny" follow it.
  uint64_t n = header.size();
  std::ofstream out(dir / "model.safetensors", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&n), 8);
  out << header << "tiny";
  // `out` is a named stream, so it must be closed before the load or its bytes may still sit in
  // the buffer.
  out.close();
  EXPECT_FALSE(load_model(dir).ok());

  // Twelve rows of width 0 make a well-formed file with no data at all. It fits the vocabulary,
  // and the load fails only when a trial encoding returns an empty vector, with a message that
  // lacks the usual prefix.
  ASSERT_TRUE(qvx_index::write_safetensors(dir / "model.safetensors", {{"embeddings", qvx_index::Dtype::F32, {kSavedVocab, 0}, ""}}).ok());
  auto empty = load_model(dir);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "model2vec probe-encode zwrócił pusty wektor");

  // A fresh folder, because the model file of the other one is spoiled and would hide a tokenizer
  // error.
  stdfs::path bad_tok = write_model("badtok", {embeddings(qvx_index::Dtype::F32)}, true);
  std::ofstream(bad_tok / "tokenizer.json", std::ios::trunc) << "{";
  EXPECT_FALSE(load_model(bad_tok).ok());
}

TEST(Model2VecEmbedder, ThreadsSharingOneModelGetTheVectorsOfOneThread) {
  const stdfs::path dir = write_model("threads", {embeddings(qvx_index::Dtype::F32)}, true);
  auto cold = load_model(dir);
  auto warm = load_model(dir);  // over the tables the first load saved
  ASSERT_TRUE(cold.ok() && warm.ok());
  // Known words, unknown ones and words of many lengths, so that each
  // thread's word memory both fills and is met again.
  std::vector<std::string> texts;
  const char* words[] = {"hello", "worlds", "unaffable", ",", "!", "中", "xyz", "Hello"};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    // The step of 3 is coprime to 8, so the first eight values of w bring in all eight words, in
    // an order that shifts with i. Every fifth word gets an "s" attached, and i % (w + 3) mixes in
    // numbers: text 0 starts with "hellos 0 ".
    for (int w = 0; w < 12; ++w) t += std::string(words[(i * 7 + w * 3) % 8]) + (w % 5 ? " " : "s ") + std::to_string(i % (w + 3)) + " ";
    texts.push_back(t);
  }
  // The reference is computed before any thread starts.
  auto want = (*cold)->embed(texts);
  ASSERT_TRUE(want.ok());
  // Sized up front, so each thread writes only its own element and no lock is needed.
  std::vector<std::vector<Vector>> got(8);
  std::vector<std::thread> threads;
  // k is captured by value because the loop changes it while the threads run. Odd threads use the
  // warm model and even ones the cold, so each model serves four threads at once.
  for (size_t k = 0; k < got.size(); ++k)
    threads.emplace_back([&, k] {
      const auto& model = k % 2 ? *warm : *cold;
      for (int round = 0; round < 3; ++round) {
        auto r = model->embed(texts);
        // No assertion is made inside the thread. If none of its rounds succeeds, got[k] stays
        // empty and differs from the 300 vectors wanted.
        if (r.ok()) got[k] = std::move(*r);
      }
    });
  for (auto& t : threads) t.join();
  // The comparison is exact, without a tolerance: sharing a model may not change even the last
  // digit.
  for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(got[k] == *want) << "thread " << k;
}

TEST(ResolveModelDir, EnvironmentThenRelativeCandidates) {
  // The working directory and QVX_MODEL_DIR belong to the whole process. The directory is restored
  // at the end, since the relative candidates are looked up from it.
  stdfs::path cwd = stdfs::current_path();
  stdfs::path work = stdfs::path(::testing::TempDir()) / ("qvx-resolve-" + std::to_string(getpid()));
  stdfs::remove_all(work);
  stdfs::create_directories(work);
  stdfs::current_path(work);
  stdfs::path model = work / "elsewhere";
  stdfs::create_directories(model);

  setenv("QVX_MODEL_DIR", model.c_str(), 1);
  EXPECT_EQ(qvx_index::resolve_model_dir(), model);
  setenv("QVX_MODEL_DIR", (work / "missing").c_str(), 1);
  // The variable names a folder that does not exist and no candidate exists yet, so there is no
  // result.
  EXPECT_EQ(qvx_index::resolve_model_dir(), std::nullopt);
  stdfs::create_directories(work / "src/resources/models/potion-multilingual-128M");
  // The variable still names the missing folder. That does not end the search; the relative
  // candidates are tried next, and the path comes back relative as well.
  EXPECT_EQ(qvx_index::resolve_model_dir(), stdfs::path("src/resources/models/potion-multilingual-128M"));
  stdfs::create_directories(work / "resources/models/potion-multilingual-128M");
  unsetenv("QVX_MODEL_DIR");
  // Both candidates exist now, so this shows that resources/ is preferred to src/resources/.
  EXPECT_EQ(qvx_index::resolve_model_dir(), stdfs::path("resources/models/potion-multilingual-128M"));

  // Step out of the folder before it is deleted, or the process would be left in a directory that
  // no longer exists.
  stdfs::current_path(cwd);
  stdfs::remove_all(work);
}

// ---- storing vectors --------------------------------------------------------

class CountingEmbedder : public qvx_index::Embedder {
 public:
  // The texts of each call, in order. It is mutable because embed() is const in the interface.
  mutable std::vector<std::vector<std::string>> calls;
  // The default -1 matches no call, as the index compared with it starts at 0.
  int fail_on_call = -1;  // returns an error on this call (0-based)
  bool short_answer = false;
  Result<std::vector<Vector>> embed(const std::vector<std::string>& texts) const override {
    // Recorded before the failure check, so a call that fails is counted too.
    calls.push_back(texts);
    if (static_cast<int>(calls.size()) - 1 == fail_on_call) return err("fake embedder down");
    std::vector<Vector> out;
    // The first component is the text's length in bytes, which lets a stored vector be traced back
    // to its text.
    for (const auto& t : texts) out.push_back({static_cast<float>(t.size()), 1, 2, 3});
    if (short_answer) out.pop_back();
    return out;
  }
  uint64_t dim() const override { return 4; }
  std::string model_id() const override { return "fake"; }
};

// Gives each test a new database with the tables the backfill works on: chunks with the texts,
// chunks_vec with one vector per embedded chunk, and meta with the flag that embedding is due, set
// to 1 at the start.
class Backfill : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vec0 module has to be registered before CREATE VIRTUAL TABLE below can use it.
    ASSERT_TRUE(qvx_index::register_vec0(qvx_index::vec0_library()).ok());
    path_ = stdfs::path(::testing::TempDir()) / ("qvx-backfill-" + std::to_string(getpid()) + ".db");
    // The CREATE TABLE statements would fail on a database left by an earlier run with the same
    // process id.
    stdfs::remove(path_);
    auto db = qvx_index::Db::open(path_);
    ASSERT_TRUE(db.ok()) << db.error();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->exec("CREATE TABLE chunks(id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
                          "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                          "CREATE VIRTUAL TABLE chunks_vec USING vec0(embedding float[4] distance_metric=cosine);"
                          "INSERT INTO meta VALUES('embed_needs_reembed','1');")
                    .ok());
  }
  void TearDown() override {
    // Close the database before its file is removed.
    db_.reset();
    stdfs::remove(path_);
  }
  void add_chunks(int n) {
    auto st = db_->prepare("INSERT INTO chunks(text) VALUES(?1)");
    ASSERT_TRUE(st.ok());
    for (int i = 0; i < n; ++i) {
      // The line breaks and double space are there to show whether the text is normalised on its
      // way to the embedder. Ids start at 1, so "0" belongs to the chunk with id 1.
      st->bind(1, std::string("chunk\n\n  ") + std::to_string(i));
      ASSERT_TRUE(st->run().ok());
      // SQLite refuses to bind new values to a statement that has run and was not reset.
      st->reset();
    }
  }
  int64_t count(const std::string& sql) {
    auto st = db_->prepare(sql);
    EXPECT_TRUE(st.ok());
    auto r = st->step();
    EXPECT_TRUE(r.ok() && *r);
    return st->int64(0);
  }
  std::string flag() {
    auto st = db_->prepare("SELECT value FROM meta WHERE key='embed_needs_reembed'");
    // value_or(false) turns an error into "no row", so either one fails the check.
    EXPECT_TRUE(st.ok() && st->step().value_or(false));
    return st->text(0);
  }
  stdfs::path path_;
  std::unique_ptr<qvx_index::Db> db_;
};

TEST_F(Backfill, EmbedsMissingChunksInBatchesOf64) {
  add_chunks(130);
  CountingEmbedder fake;
  auto n = qvx_index::backfill_embeddings(*db_, fake);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 130u);
  // 130 chunks make batches of 64, 64 and 2.
  ASSERT_EQ(fake.calls.size(), 3u);
  EXPECT_EQ(fake.calls[0].size(), 64u);
  EXPECT_EQ(fake.calls[2].size(), 2u);
  EXPECT_EQ(fake.calls[0][0], "chunk 0");  // normalised input; the stored text is unchanged
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE text='chunk\n\n  0'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_vec"), 130);
  EXPECT_EQ(flag(), "0");

  // The stored BLOB is the floats in little-endian order.
  auto st = db_->prepare("SELECT hex(embedding) FROM chunks_vec WHERE rowid=1");
  ASSERT_TRUE(st.ok() && st->step().value_or(false));
  // 7 is 0x40E00000 as a float, and its lowest byte comes first: 0000E040.
  EXPECT_EQ(st->text(0), "0000E0400000803F0000004000004040");  // 7 ("chunk 0"), 1, 2, 3

  CountingEmbedder again;
  // Set the flag again with nothing left to embed. The run must clear it without calling the
  // embedder.
  ASSERT_TRUE(db_->exec("UPDATE meta SET value='1'").ok());
  auto none = qvx_index::backfill_embeddings(*db_, again);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_TRUE(again.calls.empty());
  EXPECT_EQ(flag(), "0");
}

TEST_F(Backfill, StopsAtTheFirstFailingBatchKeepingEarlierOnes) {
  add_chunks(100);
  CountingEmbedder fake;
  // The 100 chunks make batches of 64 and 36, and the second one fails.
  fake.fail_on_call = 1;
  auto n = qvx_index::backfill_embeddings(*db_, fake);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "fake embedder down");
  // The first batch stays stored, and the flag stays 1 because the work is not finished.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_vec"), 64);
  EXPECT_EQ(flag(), "1");

  // The next run asks only for the 36 chunks still missing. One vector too few is an error for the
  // whole batch, since vectors and chunks are matched by position.
  CountingEmbedder short_answer;
  short_answer.short_answer = true;
  auto m = qvx_index::backfill_embeddings(*db_, short_answer);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), "backfill: embedder zwrócił 35 wektorów dla 36 tekstów");
  EXPECT_EQ(flag(), "1");

  // A failing insert rolls its batch back: a vector of the wrong length.
  class WrongDim : public CountingEmbedder {
    Result<std::vector<Vector>> embed(const std::vector<std::string>& texts) const override {
      // The last vector is the only bad one, so the 35 before it are valid. The count below must
      // still be 64, which shows that none of them outlives the failed batch.
      std::vector<Vector> out(texts.size(), Vector{1, 2, 3, 4});
      out.back() = Vector{1, 2};
      return out;
    }
  } wrong;
  EXPECT_FALSE(qvx_index::backfill_embeddings(*db_, wrong).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_vec"), 64);
}

}  // namespace
}  // namespace qvx
