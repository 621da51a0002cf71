/*
 * Extracts search terms from text and ranks word lists by how well they match a query. Input is
 * decoded, folded, split and filtered by terms(); scoring then tests the query's terms against
 * each document's words with same_decoded, weighs the hits and sorts the positive scores. The
 * query is folded here but the documents are not, so their words must already be in the form
 * terms() gives. score_terms and rank_terms decode the documents on each call, while rank_decoded
 * takes them decoded and shares the same scoring.
 */
#include "util/terms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "util/text.h"

namespace qvx::margin {

namespace {

// Compared after folding, hence without diacritics.
constexpr std::array<std::string_view, 52> kStopWords = {
    "jest",  "sie",   "nie",    "tak",    "jak",    "ale",    "dla",   "oraz",   "lub",
    "czy",   "ten",   "tym",    "tego",   "tej",    "przez",  "przy",  "jako",   "juz",
    "jego",  "jej",   "ich",    "nad",    "pod",    "bez",    "ktory", "ktora",  "ktore",
    "ktorzy", "byl",  "byla",   "bylo",   "beda",   "bedzie", "moze",  "tez",    "tylko",
    "jeszcze", "bardzo", "aby", "zeby",   "gdy",    "kiedy",  "gdzie", "tam",    "sobie",
    "wiec",  "mamy",  "bym",    "the",    "and",    "for",    "with",
};

// Expects a folded word: "który" is found only as "ktory".
bool is_stop_word(std::string_view w) {
  return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end();
}

bool all_ascii_digits(std::u32string_view w) {
  return std::all_of(w.begin(), w.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// `w` and `utf8` are the same word in two encodings: lengths are counted in code points, the stop
// list is compared in bytes. So "7" and "00" are dropped, "12" and "007" kept, and a mixed word
// such as "a1" falls under the three-character rule.
bool keep_term(std::u32string_view w, std::string_view utf8) {
  if (all_ascii_digits(w)) {
    return w.size() >= 2 && !std::all_of(w.begin(), w.end(), [](char32_t c) { return c == U'0'; });
  }
  return w.size() >= 3 && !is_stop_word(utf8);
}

// Works on decoded words so lengths and prefixes count characters.
bool same_decoded(std::u32string_view a, std::u32string_view b) {
  if (a == b) return true;
  // Numbers stop here, otherwise "20231" and "20232" would match through their common prefix.
  if (a.empty() || all_ascii_digits(a) || b.empty() || all_ascii_digits(b)) return false;
  size_t s = std::min(a.size(), b.size());
  size_t p = 0;
  while (p < s && a[p] == b[p]) ++p;
  // "umowa" and "umowy" share 4 of 5 characters and match; "kota" and "kotu" share only 3 and do
  // not. The longer word's tail is not limited, so "term" matches "terminal".
  return p > 3 && p + 3 >= s;
}

}  // namespace

char32_t fold(char32_t c) { return text::lower_char(text::polish_base(c)); }

std::vector<std::string> terms(std::string_view input) {
  std::u32string folded = text::decode(input);
  // Folding swaps one code point for one, so it can run in place before the split.
  for (char32_t& c : folded) c = fold(c);

  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  size_t i = 0;
  while (i < folded.size()) {
    if (!text::is_alnum(folded[i])) { ++i; continue; }
    size_t j = i;
    while (j < folded.size() && text::is_alnum(folded[j])) ++j;
    std::u32string_view word(folded.data() + i, j - i);
    std::string utf8 = text::encode(word);
    // The insert copies the word into `seen` before the move empties it, so this order must stay.
    // "Umowa nr 12, umowa" gives "umowa" and "12".
    if (keep_term(word, utf8) && seen.insert(utf8).second) out.push_back(std::move(utf8));
    i = j;
  }
  return out;
}

// Does not fold, so case and diacritics count unless the caller has folded both words.
bool same_word(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return same_decoded(text::decode(a), text::decode(b));
}

namespace {

// The pointers in `docs` must not be null. The result keeps the order of `docs`, and is all zeros
// when the query leaves no terms.
std::vector<double> score_decoded(std::string_view query, const std::vector<const std::vector<std::u32string>*>& docs) {
  std::vector<double> scores(docs.size(), 0.0);
  std::vector<std::u32string> q;
  for (const auto& t : terms(query)) q.push_back(text::decode(t));
  if (q.empty() || docs.empty()) return scores;

  // matches[d * q.size() + t]: whether document d has a word that matches term t.
  std::vector<char> matches(docs.size() * q.size(), 0);
  std::vector<size_t> df(q.size(), 0);
  for (size_t d = 0; d < docs.size(); ++d) {
    const auto& words = *docs[d];
    for (size_t t = 0; t < q.size(); ++t) {
      const std::u32string& term = q[t];
      // Words that match share their first character (terms are never empty).
      bool hit = std::any_of(words.begin(), words.end(), [&](const std::u32string& w) {
        return !w.empty() && w[0] == term[0] && same_decoded(term, w);
      });
      matches[d * q.size() + t] = hit;
      // Counts documents, not occurrences: a word repeated in one document adds nothing.
      if (hit) ++df[t];
    }
  }

  const double n_docs = static_cast<double>(docs.size());
  for (size_t d = 0; d < docs.size(); ++d) {
    double sum = 0.0;
    for (size_t t = 0; t < q.size(); ++t) {
      // Rarer terms weigh more: with 3 documents, a term found in one gives ln(3/2 + 1) = 0.92, in
      // all three ln(3/4 + 1) = 0.56. The + 1.0 inside the logarithm keeps the weight above zero
      // even for a term that every document has.
      if (matches[d * q.size() + t]) sum += std::log(n_docs / (static_cast<double>(df[t]) + 1.0) + 1.0);
    }
    if (sum > 0.0) {
      double n = static_cast<double>(std::max<size_t>(docs[d]->size(), 1));
      // One word divides by 1, ten words by about 3.3, so length lowers a score only slowly.
      scores[d] = sum / (std::log(n) + 1.0);
    }
  }
  return scores;
}

std::vector<size_t> ranked_by(const std::vector<double>& scores, size_t k) {
  std::vector<size_t> ranked;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > 0.0) ranked.push_back(i);
  }
  // Indices were pushed in ascending order, and the stable sort keeps that order among equal
  // scores.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  if (ranked.size() > k) ranked.resize(k);
  return ranked;
}

}  // namespace

std::vector<double> score_terms(std::string_view query,
                                const std::vector<std::vector<std::string>>& docs) {
  // Sized up front and never resized, because `ptrs` holds addresses of its elements.
  std::vector<std::vector<std::u32string>> decoded(docs.size());
  std::vector<const std::vector<std::u32string>*> ptrs;
  ptrs.reserve(docs.size());
  for (size_t d = 0; d < docs.size(); ++d) {
    decoded[d].reserve(docs[d].size());
    for (const auto& w : docs[d]) decoded[d].push_back(text::decode(w));
    ptrs.push_back(&decoded[d]);
  }
  return score_decoded(query, ptrs);
}

std::vector<size_t> rank_terms(std::string_view query,
                               const std::vector<std::vector<std::string>>& docs, size_t k) {
  return ranked_by(score_terms(query, docs), k);
}

std::vector<size_t> rank_decoded(std::string_view query,
                                 const std::vector<const std::vector<std::u32string>*>& docs, size_t k) {
  return ranked_by(score_decoded(query, docs), k);
}

}  // namespace qvx::margin
