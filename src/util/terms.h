// The editor's margin: related knowledge next to the open document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvx::margin {

// --- Search terms and inflection-tolerant scoring -------------------------
//
// Shared with session curation, which filters facts and source fragments
// with the same terms.

// The 18 Polish letters with diacritics fold straight to their lower-case
// ASCII letter; any other character to the first character of its
// lower-case mapping.
char32_t fold(char32_t c);

// The search terms of a text, in first-seen order, without repeats: folded
// runs of letters and digits, minus stop words and short words. Numbers
// need two digits and not all zeros; other words need three characters.
std::vector<std::string> terms(std::string_view text);

// Whether two words count as the same word despite inflection: equal, or
// sharing a prefix of more than 3 characters that reaches within 3
// characters of the shorter word's end. Numbers match only when equal.
bool same_word(std::string_view a, std::string_view b);

// One score (>= 0) per document, each document a list of words (normally
// the terms of its text): for each query term matched by some word, an
// idf-like weight, divided by a damped document length.
std::vector<double> score_terms(std::string_view query,
                                const std::vector<std::vector<std::string>>& docs);

// Indices of at most k documents with a positive score, best first; equal
// scores keep the lower index first.
std::vector<size_t> rank_terms(std::string_view query,
                               const std::vector<std::vector<std::string>>& docs, size_t k);

// rank_terms over term lists already decoded to code points, for callers
// that keep one set of documents and rank it against many texts.
std::vector<size_t> rank_decoded(std::string_view query,
                                 const std::vector<const std::vector<std::u32string>*>& docs, size_t k);

}  // namespace qvx::margin
