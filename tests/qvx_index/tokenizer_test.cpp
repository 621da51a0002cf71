#include "qvx_index/tokenizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "qvx_index/tokenizer/internal.h"
#include "qvx_index/tokenizer_fixture.h"
#include "util/json.h"

namespace qvx {
namespace {

std::unique_ptr<qvx_index::Tokenizer> make_tok(const json& j) {
  auto t = qvx_index::Tokenizer::parse(j.dump());
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return t.ok() ? std::move(*t) : nullptr;
}

std::vector<uint32_t> ids(const qvx_index::Tokenizer& t, const std::string& s) { return t.encode(s); }

// ---- tokenizers: expected ids worked out from the vocabularies below ------

TEST(Tokenizer, WordPiece) {
  auto t = make_tok(wordpiece_json());
  ASSERT_TRUE(t);
  struct Case {
    std::string text;
    std::vector<uint32_t> want;
  } cases[] = {
      {"Hello, worlds!", {1, 7, 2, 3, 8}},
      {"unaffable", {4, 5, 6}},
      {"HÉLLO\tworld", {1, 2}},        // lower-cased, accents stripped, tab is a blank
      {"hello xyz", {1, 0}},           // a word that cannot be covered is one [UNK]
      {"unaffablex", {0}},             // a failing tail makes the whole word unknown
      {"hello中world", {1, 9, 2}},     // CJK characters stand alone
      {"[UNK] hello", {0, 1}},         // added tokens match in the raw text
      {"aaaaaaaaaaaaaaaaaaaaa", {0}},  // longer than max_input_chars_per_word
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(*t, c.text), c.want) << c.text;
  EXPECT_EQ(t->unk_id(), 0u);
  EXPECT_EQ(t->vocab_size(), 10u);
}

json unigram_json() {
  return {{"normalizer", {{"type", "Sequence"},
                          {"normalizers", json::array({{{"type", "NFKC"}},
                                                       {{"type", "Replace"},
                                                        {"pattern", {{"Regex", " {2,}"}}},
                                                        {"content", " "}}})}}},
          {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}}},
          {"model",
           {{"type", "Unigram"},
            {"unk_id", 0},
            {"vocab", json::array({json::array({"<unk>", 0.0}), json::array({"\u2581", -2.0}),
                                   json::array({"\u2581a", -1.0}), json::array({"b", -2.0}),
                                   json::array({"\u2581ab", -1.5}), json::array({"c", -3.0}),
                                   json::array({"a", -2.5}), json::array({"\u2581za\u017c", -1.0})})}}}};
}

TEST(Tokenizer, Unigram) {
  auto t = make_tok(unigram_json());
  ASSERT_TRUE(t);
  struct Case {
    std::string text;
    std::vector<uint32_t> want;
  } cases[] = {
      {"ab", {4}},             // ▁ab (-1.5) beats ▁a b (-3.0)
      {"ab c", {4, 1, 5}},     // ▁c is not a piece: ▁ then c
      {"a   b", {2, 1, 3}},    // runs of blanks collapse to one
      {"a zq", {2, 1, 0}},     // unknown characters fuse into one <unk>
      {"zaż", {7}},            // multi-byte piece
      {"\xEF\xBD\x81", {2}},   // fullwidth a becomes a under NFKC
  };
  for (const auto& c : cases) EXPECT_EQ(ids(*t, c.text), c.want) << c.text;
  EXPECT_EQ(t->unk_id(), 0u);
  EXPECT_EQ(t->pre_tokenize("a b"), (std::vector<std::string>{"\u2581a", "\u2581b"}));
}

TEST(Tokenizer, UnigramByteFallback) {
  json j = unigram_json();
  j["model"]["byte_fallback"] = true;
  j["model"]["vocab"].push_back(json::array({"<0xC4>", -5.0}));
  j["model"]["vocab"].push_back(json::array({"<0x87>", -5.0}));
  auto t = make_tok(j);
  ASSERT_TRUE(t);
  EXPECT_EQ(ids(*t, "a\xC4\x87"), (std::vector<uint32_t>{2, 8, 9}));  // ć as its two bytes
}

json bpe_json() {
  // Byte-level: a leading blank is Ġ.
  return {{"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
          {"model",
           {{"type", "BPE"},
            {"vocab", {{"h", 0}, {"e", 1}, {"l", 2}, {"o", 3}, {"\u0120", 4}, {"w", 5}, {"r", 6}, {"d", 7},
                       {"he", 8}, {"ll", 9}, {"llo", 10}, {"hello", 11}, {"\u0120w", 12}, {"or", 13}, {"!", 14},
                       {"\u00c4", 15}, {"\u0129", 16}}},
            {"merges", json::array({"h e", "l l", "ll o", "he llo", "\u0120 w", "o r"})}}}};
}

TEST(Tokenizer, BpeByteLevel) {
  auto t = make_tok(bpe_json());
  ASSERT_TRUE(t);
  struct Case {
    std::string text;
    std::vector<uint32_t> want;
  } cases[] = {
      {"hello", {11}},
      {"hello world!", {11, 12, 13, 2, 7, 14}},  // hello | Ġw or l d | !
      {"\xC4\x87", {15, 16}},                     // ć: bytes C4 87 map to Ä and ĩ
      {"hel", {8, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(*t, c.text), c.want) << c.text;
}

TEST(Tokenizer, BpeWithUnknownAndSubwordPrefix) {
  json j = {{"normalizer", {{"type", "Lowercase"}}},
            {"pre_tokenizer", {{"type", "Whitespace"}}},
            {"model",
             {{"type", "BPE"}, {"unk_token", "<unk>"}, {"continuing_subword_prefix", "##"}, {"fuse_unk", true},
              {"vocab", {{"<unk>", 0}, {"a", 1}, {"##b", 2}, {"ab", 3}, {"##c", 4}, {".", 5}}},
              {"merges", json::array({json::array({"a", "##b"})})}}}};
  auto t = make_tok(j);
  ASSERT_TRUE(t);
  EXPECT_EQ(ids(*t, "AB abc."), (std::vector<uint32_t>{3, 3, 4, 5}));
  EXPECT_EQ(ids(*t, "axyb"), (std::vector<uint32_t>{1, 0, 2}));  // x y fused into one <unk>
}

// The pieces of a Split pre-tokenizer over "a12b" with the pattern \d, for
// each behaviour, plain and inverted. Inverted, the digits are the pieces
// and the letters the delimiters: each match is a piece of its own, and
// only Contiguous joins touching ones.
TEST(Tokenizer, SplitBehavioursPlainAndInverted) {
  struct Case {
    const char* behavior;
    bool invert;
    std::vector<std::string> want;
  } cases[] = {
      {"Removed", false, {"a", "b"}},
      {"Isolated", false, {"a", "1", "2", "b"}},
      {"MergedWithPrevious", false, {"a1", "2", "b"}},
      {"MergedWithNext", false, {"a", "1", "2b"}},
      {"Contiguous", false, {"a", "12", "b"}},
      {"Removed", true, {"1", "2"}},
      {"Isolated", true, {"a", "1", "2", "b"}},
      {"MergedWithPrevious", true, {"a", "1", "2b"}},
      {"MergedWithNext", true, {"a1", "2", "b"}},
      {"Contiguous", true, {"a", "12", "b"}},
  };
  for (const auto& c : cases) {
    auto t = make_tok({{"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "\\d"}}}, {"behavior", c.behavior}, {"invert", c.invert}}},
                       {"model", {{"type", "WordPiece"}, {"vocab", {{"[UNK]", 0}}}}}});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pre_tokenize("a12b"), c.want) << c.behavior << (c.invert ? " inverted" : "");
  }
}

// Cases met with real tokenizer files, with the ids the tokenizers library
// gives.
TEST(Tokenizer, CasesFromRealFiles) {
  const json unigram = {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", json::array({json::array({"<unk>", 0.0}), json::array({"\u2581a", -1.0})})}};
  const json metaspace = {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}};
  // A text the normalizer takes away entirely gives no token, not <unk>.
  auto strip = make_tok({{"normalizer", {{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}}},
                         {"pre_tokenizer", metaspace}, {"model", unigram}});
  auto bert = make_tok({{"normalizer", {{"type", "BertNormalizer"}, {"clean_text", true}, {"lowercase", false}}},
                        {"pre_tokenizer", metaspace}, {"model", unigram}});
  // Each digit a piece, touching or not.
  auto digits = make_tok({{"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "\\d"}}}, {"behavior", "Removed"}, {"invert", true}}},
                          {"model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"vocab", {{"[UNK]", 0}, {"1", 1}, {"2", 2}, {"12", 3}}}}}});
  ASSERT_TRUE(strip && bert && digits);
  struct Case {
    const qvx_index::Tokenizer* tok;
    std::string text;
    std::vector<uint32_t> want;
  } cases[] = {
      {strip.get(), " ", {}},
      {strip.get(), "\r\n", {}},
      {strip.get(), " \t\u3000", {}},
      {strip.get(), " a ", {1}},
      {bert.get(), "\u200B", {}},  // a zero-width space is a format character: cleaned away
      {bert.get(), "a\u200B", {1}},
      {digits.get(), "12", {1, 2}},
      {digits.get(), "x1 y12z", {1, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tok->encode(c.text), c.want) << c.text;
}

// The pre-tokenizer of the GPT-3.5 and GPT-4 tokenizer files: the regex's
// matches are the words (Split, inverted), then bytes become printable
// characters.
TEST(Tokenizer, SplitInvertedThenByteLevelAsInGptFiles) {
  const std::string pattern =
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
  auto t = make_tok({{"pre_tokenizer",
                      {{"type", "Sequence"},
                       {"pretokenizers", json::array({{{"type", "Split"}, {"pattern", {{"Regex", pattern}}}, {"behavior", "Removed"}, {"invert", true}},
                                                      {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", false}}})}}},
                     {"model", {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", json::array()}}}});
  ASSERT_TRUE(t);
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"   leading", {"\u0120\u0120", "\u0120leading"}},  // blanks but the last, then the word with it
      {"2024", {"202", "4"}},                              // numbers in threes
      {")/b", {")/", "b"}},
      {" \u00bd", {"\u0120", "\u00c2\u00bd"}},             // ½ is a number, not a mark
      {"It's 5", {"It", "'s", "\u0120", "5"}},             // a number takes no blank before it
  };
  for (const auto& c : cases) EXPECT_EQ(t->pre_tokenize(c.text), c.want) << c.text;
}

TEST(Tokenizer, RejectsWhatItDoesNotKnow) {
  json j = wordpiece_json();
  j["normalizer"] = {{"type", "Frobnicate"}};
  auto t = qvx_index::Tokenizer::parse(j.dump());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "unsupported normalizer: Frobnicate");
  EXPECT_FALSE(qvx_index::Tokenizer::parse("{not json").ok());
  EXPECT_FALSE(qvx_index::Tokenizer::parse("{}").ok());
}

// ---- reading tokenizer.json ------------------------------------------------

// The vocabulary is read by a quick scanner and the rest as a document; a
// second "model" key makes the scanner step aside (the JSON reader keeps the
// last one), so the same file can be read both ways and must agree.
std::string read_as_document_only(const std::string& text) {
  return R"({"model": {"type": "Bogus"},)" + text.substr(text.find('{') + 1);
}

struct Observed {
  std::vector<std::vector<uint32_t>> encoded;
  std::vector<std::optional<uint32_t>> ids;
  std::optional<uint32_t> unk;
  size_t vocab_size = 0, median = 0;
  bool operator==(const Observed&) const = default;
};

Observed observe(const qvx_index::Tokenizer& t, const std::vector<std::string>& texts,
                 const std::vector<std::string>& tokens) {
  Observed o;
  for (const auto& s : texts) o.encoded.push_back(t.encode(s));
  for (const auto& s : tokens) o.ids.push_back(t.token_to_id(s));
  o.unk = t.unk_id();
  o.vocab_size = t.vocab_size();
  o.median = t.median_token_bytes();
  return o;
}

void expect_same_both_ways(const std::string& text, const std::vector<std::string>& texts,
                           const std::vector<std::string>& tokens, const std::string& label) {
  auto quick = qvx_index::Tokenizer::parse(text);
  auto doc = qvx_index::Tokenizer::parse(read_as_document_only(text));
  ASSERT_TRUE(quick.ok()) << label << ": " << quick.error();
  ASSERT_TRUE(doc.ok()) << label << ": " << doc.error();
  EXPECT_TRUE(observe(**quick, texts, tokens) == observe(**doc, texts, tokens)) << label;
}

std::vector<std::string> vocab_tokens(const json& model) {
  std::vector<std::string> out;
  if (model["vocab"].is_array())
    for (const auto& e : model["vocab"]) out.push_back(e[0].get<std::string>());
  else
    for (const auto& [k, v] : model["vocab"].items()) out.push_back(k);
  out.push_back("missing");
  return out;
}

TEST(Tokenizer, LayoutAndEscapesOfTheFileChangeNothing) {
  json uni = unigram_json();
  for (const char* t : {"\u2581\"q\\", "\u2581/\n", "\u2581\U0001F600", "\u2581\u00e9t\u00e9"})
    uni["model"]["vocab"].push_back(json::array({t, -2.25}));
  const std::vector<std::string> texts = {
      "Hello, worlds! unaffable", "ab c a   b zaż", "hello world! \xC4\x87", "\"q\\ /\n \U0001F600 été",
      "Zażółć gęślą jaźń \xF0\x9F\x98\x80 中文 mixed"};
  for (const json& j : {wordpiece_json(), uni, bpe_json()}) {
    const auto tokens = vocab_tokens(j["model"]);
    // Vocabulary first in its object and the model first in the file.
    ordered_json reordered;
    reordered["model"]["vocab"] = j["model"]["vocab"];
    for (const auto& [k, v] : j["model"].items()) reordered["model"][k] = v;
    for (const auto& [k, v] : j.items())
      if (k != "model") reordered[k] = v;
    const std::pair<std::string, std::string> forms[] = {
        {"compact", j.dump()},
        {"indented", j.dump(2)},
        {"escaped", j.dump(-1, ' ', true)},
        {"indented and escaped", j.dump(4, ' ', true)},
        {"reordered", reordered.dump(1, '\t')},
    };
    auto want = qvx_index::Tokenizer::parse(forms[0].second);
    ASSERT_TRUE(want.ok());
    const Observed expected = observe(**want, texts, tokens);
    for (const auto& [label, text] : forms) {
      auto t = qvx_index::Tokenizer::parse(text);
      ASSERT_TRUE(t.ok()) << label << ": " << t.error();
      EXPECT_TRUE(observe(**t, texts, tokens) == expected) << j["model"]["type"] << " " << label;
      expect_same_both_ways(text, texts, tokens, j["model"]["type"].get<std::string>() + " " + label);
    }
  }
}

// Files the JSON reader accepts in shapes the scanner leaves to it, and
// duplicates, which the reader resolves by its own rules.
TEST(Tokenizer, UnusualVocabulariesReadAsTheDocumentSays) {
  const std::string uni_head = R"({"pre_tokenizer":{"type":"Metaspace"},"model":{"type":"Unigram","unk_id":0,"vocab":)";
  const std::string wp_head = R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":)";
  const std::pair<std::string, std::string> files[] = {
      {"unigram duplicate", uni_head + R"([["<unk>",0],["\u2581a",-1],["\u2581b",-2e0],["\u2581a",-0.5],["b",-3]]}})"},
      {"unigram extra field", uni_head + R"([["<unk>",0],["\u2581a",-1,"x"],["b",-3]]}})"},
      {"unigram integer scores", uni_head + R"([["<unk>",0],["\u2581a",-1],["\u2581ab",-1],["b",-3]]}})"},
      {"unigram without type", R"({"model":{"unk_id":0,"vocab":[["<unk>",0],["a",-1],["b",-1.5]]}})"},
      {"wordpiece duplicate", wp_head + R"({"[UNK]":0,"a":1,"##b":2,"a":3}}})"},
      {"wordpiece float id", wp_head + R"({"[UNK]":0,"a":1.0,"##b":2}}})"},
      {"wordpiece vocabulary first", R"({"model":{"vocab":{"[UNK]":0,"a":1,"##b":2},"type":"WordPiece"},"pre_tokenizer":{"type":"WhitespaceSplit"}})"},
      {"empty vocabulary", R"({"model":{"type":"WordPiece","vocab":{}}})"},
  };
  const std::vector<std::string> texts = {"a ab b", "ab a", "ba zz"};
  const std::vector<std::string> tokens = {"a", "\u2581a", "##b", "b", "[UNK]", "<unk>"};
  for (const auto& [label, text] : files) expect_same_both_ways(text, texts, tokens, label);

  auto dup = qvx_index::Tokenizer::parse(files[0].second);
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ((*dup)->token_to_id("\u2581a"), 1u);  // of a list, the first
  auto wdup = qvx_index::Tokenizer::parse(files[4].second);
  ASSERT_TRUE(wdup.ok());
  EXPECT_EQ((*wdup)->token_to_id("a"), 3u);  // of an object, the last
}

TEST(Tokenizer, BrokenVocabulariesAreErrors) {
  const std::string head = R"({"model":{"type":"Unigram","vocab":[["a",-1],)";
  const std::string files[] = {
      head + R"(["\ud800",-1]]}})",         // a lone surrogate
      head + "[\"b\x01\",-1]]}}",            // a raw control character
      head + "[\"b\xFF\",-1]]}}",            // not UTF-8
      head + R"(["b",-1]]}}  x)",            // trailing text
      head + R"(["b","low"]]}})",            // a score that is no number
      head + R"(["b",-1])",                  // cut short
      R"({"model":{"type":"Unigram","vocab":{"a":1}}})",  // an object where a list belongs
  };
  for (const auto& f : files) {
    auto t = qvx_index::Tokenizer::parse(f);
    ASSERT_FALSE(t.ok()) << f;
    EXPECT_EQ(t.error().rfind("tokenizer.json: ", 0), 0u) << t.error();
  }
}

// An id that does not fit a token number is refused by name, never wrapped
// round to another token's id.
TEST(Tokenizer, TokenIdsOutOfRangeAreErrors) {
  const std::string wp = R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"WordPiece","unk_token":"[UNK]",)";
  const std::pair<std::string, std::string> files[] = {
      {wp + R"("vocab":{"[UNK]":0,"a":-1}}})", "integer `-1`"},
      {wp + R"("vocab":{"[UNK]":0,"a":4294967296}}})", "integer `4294967296`"},
      {wp + R"("vocab":{"[UNK]":0,"a":-1.0}}})", "floating point `-1.0`"},
      {wp + R"("vocab":{"[UNK]":0,"a":1}},"added_tokens":[{"id":-2,"content":"x"}]})", "integer `-2`"},
      {R"({"model":{"type":"Unigram","unk_id":-1,"vocab":[["<unk>",0],["a",-1]]}})", "integer `-1`"},
  };
  for (const auto& [file, what] : files) {
    auto t = qvx_index::Tokenizer::parse(file);
    ASSERT_FALSE(t.ok()) << file;
    EXPECT_EQ(t.error().rfind("tokenizer.json: token id: ", 0), 0u) << t.error();
    EXPECT_NE(t.error().find(what), std::string::npos) << t.error();
  }
}

// ---- the byte trie ---------------------------------------------------------

using qvx_index::tokenizer::ByteTrie;

// Vocabularies whose shapes the trie's layout must cope with: chains of
// hundreds of bytes with a key at every depth, a node with all 256
// children, the empty key, bytes of every value, and many crowded nodes.
std::vector<std::string> hard_vocabulary(const std::string& kind) {
  std::vector<std::string> keys;
  if (kind == "long shared prefixes") {
    for (size_t n = 1; n <= 300; ++n) {
      keys.push_back(std::string(n, 'a'));
      if (n % 7 == 0) keys.push_back(std::string(n, 'a') + "b" + std::string(n % 5, 'c'));
    }
  } else if (kind == "every byte, and the empty key") {
    keys.push_back("");
    for (int b = 0; b < 256; ++b) {
      keys.push_back(std::string(1, static_cast<char>(b)));
      keys.push_back(std::string(1, static_cast<char>(b)) + static_cast<char>(255 - b));
    }
  } else if (kind == "random bytes") {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> len(1, 12), byte(0, 255), narrow(0x70, 0x90);
    for (int k = 0; k < 20000; ++k) {
      std::string s;
      for (int n = len(rng); n > 0; --n) s += static_cast<char>(k % 2 ? byte(rng) : narrow(rng));
      keys.push_back(s);
    }
  }
  return keys;
}

TEST(TokenizerTrie, FindsEveryKeyAndPrefixAsBuiltAndAsSaved) {
  for (const char* kind : {"long shared prefixes", "every byte, and the empty key", "random bytes"}) {
    for (bool last_wins : {false, true}) {
      std::vector<std::string> texts = hard_vocabulary(kind);
      const size_t distinct = std::set<std::string>(texts.begin(), texts.end()).size();
      texts.push_back(texts[texts.size() / 2]);  // a duplicate, given last
      std::vector<ByteTrie::Key> keys;
      std::map<std::string, uint32_t> want;
      for (size_t k = 0; k < texts.size(); ++k) {
        const auto id = static_cast<uint32_t>(k * 3 + 1);
        keys.push_back({texts[k], id});
        if (last_wins || !want.count(texts[k])) want[texts[k]] = id;
      }
      ByteTrie built;
      std::vector<size_t> lens;
      size_t top = 0;
      built.build(keys, last_wins, &lens, &top);
      EXPECT_EQ(lens.size(), distinct) << kind;
      qvx_index::tokenizer::TableWriter w;
      built.save(w);
      qvx_index::tokenizer::TableReader r(w.text());
      ByteTrie viewed;
      ASSERT_TRUE(viewed.view(r)) << kind;

      // Every key, and texts near keys that are not keys.
      std::vector<std::string> probes;
      for (const auto& [t, id] : want) {
        probes.push_back(t);
        probes.push_back(t + "a");
        probes.push_back(t + static_cast<char>(0x80));
        if (!t.empty()) probes.push_back(t.substr(0, t.size() - 1) + static_cast<char>(t.back() ^ 1));
      }
      for (const ByteTrie* trie : {&built, &viewed}) {
        const char* which = trie == &built ? "built" : "viewed";
        for (const auto& p : probes) {
          auto it = want.find(p);
          const std::optional<uint32_t> expected = it == want.end() ? std::nullopt : std::optional<uint32_t>(it->second);
          ASSERT_EQ(trie->find(p), expected) << kind << " " << which << " " << ::testing::PrintToString(p);
          std::vector<std::pair<size_t, uint32_t>> got, prefixes;
          trie->prefixes(p, [&](size_t len, uint32_t id) { got.emplace_back(len, id); });
          for (size_t len = 1; len <= p.size(); ++len)
            if (auto at = want.find(p.substr(0, len)); at != want.end()) prefixes.emplace_back(len, at->second);
          ASSERT_EQ(got, prefixes) << kind << " " << which << " " << ::testing::PrintToString(p);
        }
      }
    }
  }
}

// A segment's words are tokenized together, some from the word memory and
// some by the model, and put back in their order: a text's tokens are its
// words' tokens one after another, whatever the memory held.
TEST(Tokenizer, ManyWordsGiveTheirOwnTokensInOrder) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> len(1, 6), letter(0, 3), word_count(1, 60);
  const char* letters[] = {"a", "b", "\u0105", "\u00f3"};  // two one-byte letters, two of two bytes
  auto random_word = [&] {
    std::string w;
    for (int n = len(rng); n > 0; --n) w += json::parse(std::string("\"") + letters[letter(rng)] + "\"").get<std::string>();
    return w;
  };
  json vocab = json::array({json::array({"<unk>", 0.0})});
  std::set<std::string> seen;
  for (int k = 0; k < 300; ++k) {
    std::string w = random_word();
    if (k % 2) w = "\u2581" + w;
    if (seen.insert(w).second) vocab.push_back(json::array({w, -1.0 - k % 13}));
  }
  json spec = unigram_json();
  spec["model"]["vocab"] = vocab;
  spec["normalizer"] = nullptr;
  // `t` takes the texts; `each` the words one by one (a tokenizer of its
  // own, so that its memory is not `t`'s).
  auto t = make_tok(spec), each = make_tok(spec);
  ASSERT_TRUE(t && each);
  std::vector<std::string> lexicon;
  for (int k = 0; k < 80; ++k) lexicon.push_back(random_word());
  std::uniform_int_distribution<size_t> pick(0, lexicon.size() - 1);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    std::vector<uint32_t> want;
    for (int n = word_count(rng); n > 0; --n) {
      // Words new to the memory among words of a lexicon that earlier
      // rounds have met.
      const std::string w = n % 3 == 0 ? random_word() + random_word() : lexicon[pick(rng)];
      for (uint32_t id : ids(*each, w)) want.push_back(id);
      text += (text.empty() ? "" : " ") + w;
    }
    EXPECT_EQ(ids(*t, text), want) << text;
  }
}

// Each thread remembers the tokens of the words it met; two tokenizers with
// different vocabularies, alive together or one after the other at the same
// address, must never see each other's remembered words.
TEST(Tokenizer, WordMemoryIsPerTokenizer) {
  auto vocab = [](const char* word, int id) {
    return json{{"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
                {"model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"vocab", {{"[UNK]", 0}, {word, id}}}}}};
  };
  auto a = make_tok(vocab("alpha", 1));
  auto b = make_tok(vocab("alpha", 7));
  ASSERT_TRUE(a && b);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ids(*a, "alpha alpha"), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(ids(*b, "alpha"), (std::vector<uint32_t>{7}));
  }
  for (int id : {3, 4, 5}) {  // freed and made again, likely at the same address
    a = make_tok(vocab("alpha", id));
    EXPECT_EQ(ids(*a, "alpha"), (std::vector<uint32_t>{static_cast<uint32_t>(id)}));
  }
}


// A SentencePiece compiled character map for a few rules: a double-array
// trie (darts-clone units: label in the low byte, a leaf flag in bit 8, the
// offset from bit 10; children at pos ^ offset ^ byte, the value unit at
// pos ^ offset) over the keys' bytes, then the replacements, each ended by
// a zero byte, in base64 as tokenizer.json carries it.
std::string charsmap_base64(const std::map<std::string, std::string>& rules) {
  std::string normalized;
  std::map<std::string, uint32_t> value;
  for (const auto& [k, v] : rules) {
    value[k] = static_cast<uint32_t>(normalized.size());
    normalized += v;
    normalized.push_back('\0');
  }
  std::vector<uint32_t> units(1, 0);
  std::vector<bool> used(1, true);
  auto take = [&](size_t i) {
    if (i >= units.size()) units.resize(i + 1, 0), used.resize(i + 1, false);
    used[i] = true;
  };
  auto is_free = [&](size_t i) { return i != 0 && (i >= used.size() || !used[i]); };
  std::function<void(size_t, const std::string&)> place = [&](size_t pos, const std::string& prefix) {
    std::set<unsigned char> kids;
    bool leaf = false;
    for (const auto& [k, v] : rules) {
      if (k.size() < prefix.size() || k.compare(0, prefix.size(), prefix) != 0) continue;
      if (k.size() == prefix.size()) leaf = true;
      else kids.insert(static_cast<unsigned char>(k[prefix.size()]));
    }
    uint32_t off = 1;
    for (;; ++off) {
      bool ok = !leaf || is_free(pos ^ off);
      for (unsigned char c : kids) ok = ok && is_free(pos ^ off ^ c);
      if (ok) break;
    }
    units[pos] |= off << 10;
    if (leaf) {
      units[pos] |= 1u << 8;
      take(pos ^ off);
      units[pos ^ off] = value[prefix] | (1u << 31);
    }
    for (unsigned char c : kids) take(pos ^ off ^ c), units[pos ^ off ^ c] = c;
    for (unsigned char c : kids) place(pos ^ off ^ c, prefix + static_cast<char>(c));
  };
  place(0, "");
  std::string blob(4, '\0');
  uint32_t size = static_cast<uint32_t>(units.size() * 4);
  std::memcpy(blob.data(), &size, 4);
  blob.append(reinterpret_cast<const char*>(units.data()), size);
  blob += normalized;
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < blob.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(blob[i])) << 16;
    if (i + 1 < blob.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(blob[i + 1])) << 8;
    if (i + 2 < blob.size()) n |= static_cast<unsigned char>(blob[i + 2]);
    out += b64[(n >> 18) & 63];
    out += b64[(n >> 12) & 63];
    out += i + 1 < blob.size() ? b64[(n >> 6) & 63] : '=';
    out += i + 2 < blob.size() ? b64[n & 63] : '=';
  }
  return out;
}

TEST(Tokenizer, PrecompiledCharsmap) {
  const std::string map = charsmap_base64({
      {"\xEF\xAC\x81", "fi"},           // the ligature ﬁ
      {"\xEF\xBC\xA1", "A"},            // full-width Ａ
      {"e\xCC\x81", "\xC3\xA9"},        // e + combining acute, one grapheme -> é
      {"\xE3\x80\x80", " "},            // ideographic space
      {"ab", "X"},                      // ASCII letters are graphemes of their own: never matched
      {"\xC5\x81", "L"},                // Ł
  });
  auto t = make_tok({{"normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", map}}},
                     {"model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"vocab", {{"[UNK]", 0}}}}}});
  ASSERT_TRUE(t);
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\xEF\xAC\x81le \xEF\xBC\xA1", "file A"},
      {"caf" "e\xCC\x81!", "caf\xC3\xA9!"},
      {"x\xE3\x80\x80y", "x y"},
      {"ab cd", "ab cd"},
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "L\xC3\xB3" "d\xC5\xBA"},  // Łódź: only Ł has a rule
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(t->normalize(c.in), c.want) << c.in;
  EXPECT_FALSE(qvx_index::Tokenizer::parse(json({{"normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "AAA="}}},
                                                 {"model", {{"type", "WordPiece"}, {"vocab", {{"a", 0}}}}}})
                                               .dump())
                   .ok());
}

// ---- normalisation and pre-tokenisation shortcuts -------------------------

TEST(Tokenizer, ReplaceShortcutsMatchTheRegexEngine) {
  // Each pattern the replacement handles itself beside one the regex engine
  // must take that matches the same: the texts come out the same.
  struct Pair {
    json quick, engine;
  } pairs[] = {
      {{{"Regex", " {2,}"}}, {{"Regex", "( ){2,}"}}},
      {{{"Regex", " +"}}, {{"Regex", "[ ]+"}}},
      {{{"Regex", "x{3,}"}}, {{"Regex", "(x){3,}"}}},
      {{{"Regex", "a"}}, {{"Regex", "[a]"}}},
      {{{"Regex", "\\."}}, {{"Regex", "[.]"}}},
      {{{"String", "ab"}}, {{"Regex", "a(b)"}}},
      {{{"String", "ż"}}, {{"Regex", "[ż]"}}},
      {{{"String", "."}}, {{"Regex", "[.]"}}},
  };
  const std::string texts[] = {"", "a", "  ", " a  b   c ", "x xx xxx xxxxxxx", "...a.b..", "abab aab ba",
                               "zażółć  gęślą żż", "\t a\tb"};
  for (const auto& p : pairs) {
    auto with = [&](const json& pattern) {
      json j = wordpiece_json();
      j["normalizer"] = {{"type", "Replace"}, {"pattern", pattern}, {"content", "<>"}};
      return make_tok(j);
    };
    auto quick = with(p.quick), engine = with(p.engine);
    ASSERT_TRUE(quick && engine);
    for (const auto& t : texts) EXPECT_EQ(quick->normalize(t), engine->normalize(t)) << p.quick.dump() << " on " << t;
  }
}

TEST(Tokenizer, UnicodeFormsKeepNormalTextAndNormaliseTheRest) {
  json j = wordpiece_json();
  j["normalizer"] = {{"type", "NFKC"}};
  auto t = make_tok(j);
  ASSERT_TRUE(t);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"plain ascii 123", "plain ascii 123"},
      {"zażółć gęślą", "zażółć gęślą"},
      {"ＡＢＣ ﬁle ①", "ABC file 1"},
      {"cafe\u0301", "caf\u00e9"},  // composed
      {"ok \xC4", "ok \xEF\xBF\xBD"},  // a broken sequence becomes U+FFFD, not passed through
  };
  for (const auto& c : cases) EXPECT_EQ(t->normalize(c.text), c.want) << c.text;
}

TEST(Tokenizer, MetaspaceSchemesAndSplitting) {
  struct Case {
    std::string scheme;
    bool split;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"always", true, "a b", {"\u2581a", "\u2581b"}},
      {"always", true, " a", {"\u2581a"}},  // a leading blank already is the marker
      {"always", true, "a  b", {"\u2581a", "\u2581", "\u2581b"}},
      {"always", true, "", {}},
      {"first", true, "a b", {"\u2581a", "\u2581b"}},
      {"never", true, "a b", {"a", "\u2581b"}},
      {"always", false, "a b", {"\u2581a\u2581b"}},
      {"always", false, "", {""}},
  };
  for (const auto& c : cases) {
    json j = wordpiece_json();
    j["pre_tokenizer"] = {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", c.scheme}, {"split", c.split}};
    auto t = make_tok(j);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pre_tokenize(c.text), c.want) << c.scheme << " " << c.split << " " << c.text;
  }
}

// ---- the tables file ------------------------------------------------------

namespace stdfs = std::filesystem;

struct TempFolder {
  stdfs::path path;
  TempFolder() {
    std::string tmpl = (stdfs::path(::testing::TempDir()) / "qvx-tables-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
};

std::vector<stdfs::path> files_in(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

ino_t inode_of(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::unique_ptr<qvx_index::Tokenizer> load_tok(const stdfs::path& file, const std::optional<stdfs::path>& tables) {
  auto t = qvx_index::Tokenizer::load(file, tables);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return t.ok() ? std::move(*t) : nullptr;
}

const std::string kTablesTexts[] = {"hello worlds, unaffable!", "Hello [UNK] 中", "ab c", "a   b zaż", "abc zq", "", "xyz"};

// Everything a caller can ask of the two tokenizers is the same.
void expect_same(const qvx_index::Tokenizer& a, const qvx_index::Tokenizer& b, const std::string& what) {
  for (const auto& t : kTablesTexts) EXPECT_EQ(a.encode(t), b.encode(t)) << what << ": " << t;
  EXPECT_EQ(a.vocab_size(), b.vocab_size()) << what;
  EXPECT_EQ(a.median_token_bytes(), b.median_token_bytes()) << what;
  EXPECT_EQ(a.unk_id(), b.unk_id()) << what;
  for (const char* tok : {"hello", "##s", "\u2581ab", "[UNK]", "nope"}) EXPECT_EQ(a.token_to_id(tok), b.token_to_id(tok)) << what;
}

TEST(TokenizerTables, WarmAndColdLoadsGiveTheTokensOfABuild) {
  struct Case {
    const char* name;
    json spec;
    bool saved;  // BPE keeps no tables file
  } cases[] = {{"wordpiece", wordpiece_json(), true}, {"unigram", unigram_json(), true}, {"bpe", bpe_json(), false}};
  for (const auto& c : cases) {
    TempFolder dir;
    const stdfs::path file = dir.path / "tokenizer.json", tables = dir.path / "tables";
    std::ofstream(file) << c.spec.dump();
    auto plain = load_tok(file, std::nullopt);
    auto cold = load_tok(file, tables);
    ASSERT_TRUE(plain && cold) << c.name;
    expect_same(*plain, *cold, std::string(c.name) + " cold");
    const auto saved = files_in(tables);
    ASSERT_EQ(saved.size(), c.saved ? 1u : 0u) << c.name;
    if (!c.saved) continue;
    const ino_t ino = inode_of(saved[0]);
    auto warm = load_tok(file, tables);
    ASSERT_TRUE(warm) << c.name;
    expect_same(*plain, *warm, std::string(c.name) + " warm");
    EXPECT_EQ(inode_of(saved[0]), ino) << c.name << ": a warm load uses the file, it does not write it again";
  }
}

TEST(TokenizerTables, AChangedModelFileIsBuiltAgain) {
  TempFolder dir;
  const stdfs::path file = dir.path / "tokenizer.json", tables = dir.path / "tables";
  json j = unigram_json();
  std::ofstream(file) << j.dump();
  ASSERT_EQ(load_tok(file, tables)->encode("ab"), (std::vector<uint32_t>{4}));
  // The same size, told apart by the modification time only.
  std::string text = j.dump();
  const size_t at = text.find("-1.5");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 4, "-9.5");  // ▁ab now loses to ▁a b
  const auto mtime = stdfs::last_write_time(file);
  std::ofstream(file, std::ios::trunc) << text;
  stdfs::last_write_time(file, mtime + std::chrono::seconds(2));
  EXPECT_EQ(load_tok(file, tables)->encode("ab"), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(load_tok(file, tables)->encode("ab"), (std::vector<uint32_t>{2, 3}));
  // Another vocabulary, another size.
  j["model"]["vocab"].push_back(json::array({"\u2581abc", -0.5}));
  std::ofstream(file, std::ios::trunc) << j.dump();
  EXPECT_EQ(load_tok(file, tables)->encode("abc"), (std::vector<uint32_t>{8}));
  EXPECT_EQ(files_in(tables).size(), 1u);
}

TEST(TokenizerTables, DamagedTablesAreIgnoredAndWrittenAgain) {
  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
  } damages[] = {
      {"cut short", [](std::string& b) { b.resize(b.size() / 2); }},
      {"empty", [](std::string& b) { b.clear(); }},
      {"a byte of the tables changed", [](std::string& b) { b[b.size() - 12] ^= 0x5A; }},
      {"a byte of the header changed", [](std::string& b) { b[9] ^= 1; }},
      {"not a tables file", [](std::string& b) { b = "{\"vocab\": []}"; }},
  };
  for (const auto& d : damages) {
    TempFolder dir;
    const stdfs::path file = dir.path / "tokenizer.json", tables = dir.path / "tables";
    std::ofstream(file) << unigram_json().dump();
    auto plain = load_tok(file, std::nullopt);
    ASSERT_TRUE(load_tok(file, tables)) << d.name;
    const auto saved = files_in(tables);
    ASSERT_EQ(saved.size(), 1u) << d.name;
    std::string bytes;
    {
      std::ifstream in(saved[0], std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t good_size = bytes.size();
    d.apply(bytes);
    std::ofstream(saved[0], std::ios::binary | std::ios::trunc) << bytes;
    auto again = load_tok(file, tables);
    ASSERT_TRUE(plain && again) << d.name;
    expect_same(*plain, *again, d.name);
    EXPECT_EQ(stdfs::file_size(saved[0]), good_size) << d.name << ": written again whole";
    const ino_t ino = inode_of(saved[0]);
    ASSERT_TRUE(load_tok(file, tables)) << d.name;
    EXPECT_EQ(inode_of(saved[0]), ino) << d.name << ": the new file is used";
  }
}

TEST(TokenizerTables, AFolderThatCannotBeWrittenLeavesTheTablesInMemory) {
  TempFolder dir;
  const stdfs::path file = dir.path / "tokenizer.json";
  std::ofstream(file) << unigram_json().dump();
  auto plain = load_tok(file, std::nullopt);
  // Below a regular file no folder can be made, whoever runs the test.
  auto loaded = load_tok(file, file / "tables");
  ASSERT_TRUE(plain && loaded);
  expect_same(*plain, *loaded, "unwritable");
  EXPECT_EQ(files_in(dir.path).size(), 1u);
}

}  // namespace
}  // namespace qvx
