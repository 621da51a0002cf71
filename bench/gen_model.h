// A generated embedding model of the shipped model's shape for the
// benchmarks: a Unigram tokenizer of 250,000 pieces over Polish-like
// syllables, with a 256-dimension f32 table of random rows, and the words
// those syllables make for the benchmarks' texts.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "util/json.h"

namespace qvx::bench {

inline constexpr size_t kModelVocab = 250000, kModelDim = 256;

// A word of one to three syllables.
std::string syllable_word(std::mt19937& rng);

// Writes the model folder `dir` unless a finished one is there: the pieces
// are the syllables, each of `marks`, the letters a-z (each also after the
// word-start marker) and generated words up to the vocabulary size;
// `normalizer` is the tokenizer's normalizer.
void ensure_unigram_model(const std::filesystem::path& dir, const std::vector<std::string>& marks, const json& normalizer);

}  // namespace qvx::bench
