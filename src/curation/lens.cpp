#include "curation/lens.h"

#include <algorithm>
#include <array>

#include "util/terms.h"
#include "util/text.h"

namespace qvx::curation {

namespace {

constexpr size_t kFragmentCut = 3000;
constexpr double kLensWeight = 2.0;
constexpr double kMarkerWeight = 0.25;
constexpr size_t kMarkersWithoutLens = 2;
constexpr uint64_t kHeadingRoom = 200;
constexpr std::string_view kSessionOpen = "--- sesja ";
constexpr std::string_view kSessionClose = " ---";
constexpr std::string_view kCardsHeading = "--- karty sfery czytane w sesjach ---";

// Stems of words that mark a decision, Polish and English. "plan " keeps
// its blank so that "planet" or "plane" do not count.
constexpr std::array<std::string_view, 30> kDecisionMarkers = {
    "decyz",  "ustal",    "zdecyd",   "wybier",  "wybra",   "zamiast",  "odrzuc", "rezygn",
    "dlaczego", "powód",  "powod",    "cena",    "koszt",   "budżet",   "budzet", "termin",
    "strateg", "zasad",   "plan ",    "klient",  "umow",    "decid",    "decision", "instead",
    "because", "price",   "budget",   "deadline", "strategy", "agreed"};

// The project template's placeholder lines, which say nothing about the
// project until the user replaces them.
constexpr std::array<std::string_view, 5> kPlaceholders = {
    "...", "- ...", "- Goal 1", "- Goal 2",
    "2\u20134 sentences: what and why, for whom, and what success looks like."};

size_t marker_count(std::string_view text) {
  std::string lower = text::to_lower(text);
  size_t n = 0;
  for (auto stem : kDecisionMarkers)
    if (lower.find(stem) != std::string::npos) ++n;
  return n;
}

}  // namespace

bool is_talk_line(std::string_view line) { return line.starts_with("U: ") || line.starts_with("A: "); }

std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(text::trim(line));
    pos = end + 1;
  }
  return out;
}

std::string_view after_front_matter(std::string_view text) {
  if (!text.starts_with("---\n")) return text;
  size_t close = text.find("\n---", 4);
  if (close == std::string_view::npos) return text;
  return text.substr(close + 4);
}

std::string description(std::string_view project_md) {
  std::string out;
  for (auto line : trimmed_lines(after_front_matter(project_md))) {
    if (line.empty() || line.front() == '#') continue;
    if (std::find(kPlaceholders.begin(), kPlaceholders.end(), line) != kPlaceholders.end()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::vector<Fragment> fragments(std::string_view label, uint64_t session_key, std::string_view text) {
  std::vector<Fragment> out;
  std::string buffer;
  auto close = [&] {
    if (!text::trim(buffer).empty())
      out.push_back(Fragment{std::string(label), std::move(buffer), session_key, out.size()});
    buffer.clear();
  };
  for (auto line : trimmed_lines(text)) {
    if (!is_talk_line(line)) continue;
    if (!buffer.empty() && buffer.size() + line.size() > kFragmentCut) close();
    buffer += line;
    buffer += '\n';
  }
  close();
  return out;
}

std::vector<const Fragment*> select(const std::vector<Fragment>& all, std::string_view lens, uint64_t budget) {
  std::vector<std::vector<std::string>> terms;
  terms.reserve(all.size());
  for (const auto& f : all) terms.push_back(margin::terms(f.text));
  std::vector<double> lens_scores = margin::score_terms(lens, terms);

  struct Candidate {
    const Fragment* fragment;
    double score;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < all.size(); ++i) {
    double lens_score = i < lens_scores.size() ? lens_scores[i] : 0.0;
    size_t markers = marker_count(all[i].text);
    double score = kLensWeight * lens_score + kMarkerWeight * static_cast<double>(markers);
    // A single marker word alone is too weak a sign of relevance.
    if (score > 0 && (lens_score > 0 || markers >= kMarkersWithoutLens)) candidates.push_back({&all[i], score});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  std::vector<const Fragment*> taken;
  uint64_t total = 0;
  for (const auto& c : candidates) {
    uint64_t len = c.fragment->text.size();
    if (total + len > budget) continue;  // a shorter one further down may still fit
    total += len;
    taken.push_back(c.fragment);
  }
  std::stable_sort(taken.begin(), taken.end(), [](const Fragment* a, const Fragment* b) {
    if (a->session_key != b->session_key) return a->session_key < b->session_key;
    if (a->label != b->label) return a->label < b->label;
    return a->seq < b->seq;
  });
  return taken;
}

std::optional<std::string> fit_to_lens(std::string_view text, std::string_view lens, uint64_t budget) {
  std::vector<std::string_view> sections;
  for (size_t pos = 0;;) {
    size_t next = text.find(kSessionOpen, pos);
    if (next == std::string_view::npos) {
      sections.push_back(text.substr(pos));
      break;
    }
    sections.push_back(text.substr(pos, next - pos));
    pos = next + kSessionOpen.size();
  }

  std::vector<std::string> card_lines;
  std::vector<Fragment> all;
  uint64_t number = 0;
  for (auto section : sections) {
    if (text::trim(section).empty()) continue;
    std::string_view label;
    std::string_view body = section;
    size_t sep = section.find(" ---\n");
    if (sep != std::string_view::npos) {
      label = section.substr(0, sep);
      body = section.substr(sep + 5);
    }
    for (auto line : trimmed_lines(body)) {
      if (line.starts_with("S: [") &&
          std::find(card_lines.begin(), card_lines.end(), line) == card_lines.end())
        card_lines.emplace_back(line);
    }
    for (auto& f : fragments(label, number, body)) all.push_back(std::move(f));
    ++number;
  }

  std::string cards;
  for (const auto& line : card_lines) cards += line + "\n";
  cards = text::truncate_chars(cards, budget / 10);

  uint64_t reserved = cards.size() + kHeadingRoom;
  auto chosen = select(all, lens, budget > reserved ? budget - reserved : 0);
  if (chosen.empty()) return std::nullopt;

  std::string out;
  std::string_view previous;
  for (const Fragment* f : chosen) {
    if (f->label != previous) {
      out += kSessionOpen;
      out += f->label;
      out += kSessionClose;
      out += '\n';
      previous = f->label;
    }
    out += f->text;
  }
  if (!cards.empty()) {
    out += kCardsHeading;
    out += '\n';
    out += cards;
  }
  return out;
}

}  // namespace qvx::curation
