// The small WordPiece tokenizer.json that the tokenizer's tests and the
// embedder's model-folder tests both build on.
#pragma once

#include "util/json.h"

namespace qvx {

inline json wordpiece_json() {
  return {
      {"normalizer", {{"type", "BertNormalizer"}, {"lowercase", true}, {"clean_text", true}, {"handle_chinese_chars", true}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"added_tokens", json::array({{{"id", 0}, {"content", "[UNK]"}, {"special", true}}})},
      {"model",
       {{"type", "WordPiece"},
        {"unk_token", "[UNK]"},
        {"continuing_subword_prefix", "##"},
        {"max_input_chars_per_word", 20},
        {"vocab", {{"[UNK]", 0}, {"hello", 1}, {"world", 2}, {"##s", 3}, {"un", 4}, {"##aff", 5}, {"##able", 6},
                   {",", 7}, {"!", 8}, {"中", 9}}}}}};
}

}  // namespace qvx
