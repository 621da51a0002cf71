/*
 * Finds the notes and knowledge cards that best match a piece of text. The command resolves the
 * file and the settings, then candidates_for gathers the notes of the file's project and, if
 * asked, the cards of the enabled collections, and ranks both in one pool. Parsed notes and cards
 * stay in a cache shared between calls; its mutex guards only the pointers, while folders are read
 * without it. What the cache hands out is const and held by shared_ptr, so a call can finish with
 * its copy after another call has replaced it.
 */
#include "margin/candidates.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "config.h"
#include "convention/convention.h"
#include "knowledge/collections.h"
#include "util/terms.h"
#include "margin/docs.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::margin {

namespace stdfs = std::filesystem;

namespace {

constexpr size_t kMaxCandidates = 6;
// Counted in code points, not bytes, so a cut cannot split a UTF-8 sequence.
constexpr size_t kClipChars = 600;
constexpr int64_t kLastDaySecond = 185542587187199;

// A front-matter scalar that is not blank, untrimmed.
std::optional<std::string> present(const std::optional<convention::Frontmatter>& fm, std::string_view key) {
  if (!fm) return std::nullopt;
  auto v = fm->get(key);
  if (!v || text::trim(*v).empty()) return std::nullopt;
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The size is tested before any index is used and the digits before std::stoi, which would throw
// on other text. February gets its extra day only in leap years: 2024-02-29 passes, while
// 2023-02-29 and 2100-02-29 fail against 28.
bool is_date10(std::string_view s) {
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  if (s.size() != 10 || !digits(0, 4) || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2)) return false;
  const int y = std::stoi(std::string(s.substr(0, 4)));
  const int m = std::stoi(std::string(s.substr(5, 2)));
  const int d = std::stoi(std::string(s.substr(8, 2)));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  return d <= kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

// The body after a front-matter block closed by the first "\n---" after
// the opening line (one line break after it skipped); the whole text when
// there is no closed block.
std::string_view note_body(std::string_view text) {
  if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) return text;
  // The search starts at the opening line's own line break, so an empty block closes at once: in
  // "---\n---\nBody" the match is at 3, the rest starts at 7 and the result is "Body".
  const size_t close = text.find("\n---", 3);
  if (close == std::string_view::npos) return text;
  std::string_view rest = text.substr(close + 4);
  if (rest.starts_with("\r\n")) return rest.substr(2);
  if (rest.starts_with("\n")) return rest.substr(1);
  return rest;
}

// Keeps the nanoseconds, so two changes within one second can still give different marks. A
// missing file has the mark "none", so its creation or removal changes the key too.
std::string mtime_mark(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "none";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// One entry per collection, in the order given: folder, id, and the modification times of its sync
// state and of the folder itself. A folder's time moves when an entry is added, removed or
// renamed. The card files are not looked at one by one, so whatever rewrites them has to move one
// of these two times for the index to be rebuilt.
std::string cache_key(const std::vector<SphereCollection>& collections) {
  std::string key;
  for (const auto& c : collections) {
    if (!key.empty()) key += '|';
    key += fs::lossy(c.folder) + "\x1f" + std::to_string(c.id) + "\x1f" + mtime_mark(c.folder / ".sync-state.json") +
           "\x1f" + mtime_mark(c.folder);
  }
  return key;
}

// Splits and decodes once, when an entry goes into the cache; later rankings only point at the
// stored terms.
std::vector<std::u32string> decoded_terms(std::string_view text) {
  std::vector<std::u32string> out;
  for (const auto& t : terms(text)) out.push_back(text::decode(t));
  return out;
}

// The Markdown entries of a folder the pool may read: regular files (links
// followed, but only to files inside the workspace), not hidden.
std::vector<fs::DirEntry> markdown_files(const stdfs::path& root, const stdfs::path& dir) {
  std::vector<fs::DirEntry> out;
  auto listed = fs::read_dir(dir);
  if (!listed) return out;
  for (auto& e : *listed) {
    const std::string name = e.name();
    // The length test comes first because front() needs a name that is not empty.
    if (name.size() < 3 || name.front() == '.' || !name.ends_with(".md")) continue;
    if (!e.is_file()) continue;
    if (e.type == fs::EntryType::symlink && !fs::confined(root, e.path)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<const sphere_index::Index> build_index(const stdfs::path& root, const Collections& wanted) {
  auto index = std::make_shared<sphere_index::Index>();
  // A card id is one card wherever it is filed: one held by two collections
  // (or by one collection downloaded under two teams) is offered once, from
  // the first in collection order; the margin tells candidates apart by id.
  std::set<std::string> offered;
  for (const auto& c : enabled_collections(wanted.knowledge_dir, wanted.enabled_ids)) {
    // Checks the collection folder itself; markdown_files checks only links found inside it.
    if (!fs::confined(root, c.folder)) continue;
    struct Read {
      knowledge::CardMeta meta;
      std::optional<convention::Frontmatter> fm;
    };
    std::vector<Read> cards;
    for (const auto& e : markdown_files(root, c.folder)) {
      if (e.name() == "_index.md") continue;
      auto text = fs::read_file(e.path);
      // A file that fails here or in parse_card_meta is passed over alone; the other cards of the
      // folder are still offered.
      if (!text || !text::is_valid_utf8(*text)) continue;
      auto meta = knowledge::parse_card_meta(*text, fs::lossy(e.path));
      if (!meta) continue;
      cards.push_back({std::move(*meta), convention::parse_frontmatter(*text)});
    }
    // Higher importance comes first and equal importance goes by id, not by listing order. It also
    // settles duplicates within a collection: of two files with one id, rated 0.9 and 0.4, the
    // loop below keeps the first.
    std::stable_sort(cards.begin(), cards.end(), [](const Read& a, const Read& b) {
      const double x = a.meta.importance, y = b.meta.importance;
      if (!std::isnan(x) && !std::isnan(y) && x != y) return x > y;
      return a.meta.id < b.meta.id;
    });
    for (auto& r : cards) {
      if (!offered.insert(r.meta.id).second) continue;
      Candidate cand;
      cand.id = r.meta.id;
      cand.kind = "card";
      cand.title = r.meta.title;
      cand.text = clip(text::trim(r.meta.statement).empty() ? r.meta.title : r.meta.statement);
      cand.source = c.name;
      cand.approved_by = present(r.fm, "approved_by");
      if (!cand.approved_by) cand.approved_by = present(r.fm, "approvedBy");
      cand.governed = r.meta.governed;
      if (auto updated = present(r.fm, "updated")) cand.date = day(*updated);
      cand.collection_id = c.id;
      // Matching uses the full statement and the card's queries, so a card can be found by words
      // that its clipped text does not show.
      std::string search = r.meta.title + " " + r.meta.statement + " ";
      for (size_t i = 0; i < r.meta.queries.size(); ++i) search += (i ? " " : "") + r.meta.queries[i];
      // Terms and cards are pushed in pairs: position i in one list is the same card as position i
      // in the other, and candidates_for relies on that.
      index->terms.push_back(decoded_terms(search));
      index->cards.push_back(std::move(cand));
    }
  }
  return index;
}

// The shared index for these collections: the cached one while its key
// holds, else a new one (built without the lock, so overlapping calls may
// both build; the later store wins).
std::shared_ptr<const sphere_index::Index> shared_index(sphere_index::Cache& cache, const stdfs::path& root,
                                                        const Collections& wanted) {
  // The key is taken before the files are read. If a folder changes during the build, the result
  // is stored under the older key, and the next call computes a different one and builds again.
  const std::string key = cache_key(enabled_collections(wanted.knowledge_dir, wanted.enabled_ids));
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    if (cache.entry && cache.entry->first == key) return cache.entry->second;
  }
  auto built = build_index(root, wanted);
  std::lock_guard<std::mutex> lock(cache.mu);
  // Only one entry is kept, so a call with another set of collections displaces this one.
  cache.entry.emplace(key, built);
  return built;
}

// The notes of a project knowledge folder as they are now: a note is read
// and parsed again only when its identity changed (without the lock, so
// overlapping calls may both read; the later store wins).
std::shared_ptr<const sphere_index::Notes> shared_notes(sphere_index::Cache& cache, const stdfs::path& root,
                                                        const stdfs::path& dir) {
  // Holding the pointer keeps the old notes alive while they are compared, even if another call
  // stores new ones meanwhile.
  std::shared_ptr<const sphere_index::Notes> before;
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    before = cache.notes;
  }
  std::vector<std::string> names;
  for (const auto& e : markdown_files(root, dir)) {
    std::string name = e.name();
    if (name != "index.md" && name != "_index.md") names.push_back(std::move(name));
  }
  auto now = keep_folder(before, dir, names, [](const stdfs::path& path) {
    sphere_index::Note note;
    auto body = fs::read_file(path);
    // A note that cannot be read or is not UTF-8 is still kept, with no doc; candidates_for leaves
    // it out of the pool.
    if (body && text::is_valid_utf8(*body)) note.doc = note_doc(path.filename().native(), *body);
    if (note.doc) note.terms = decoded_terms(note.doc->search_text);
    return note;
  });
  // Compares the pointers, not the contents: getting the same object back means there is nothing
  // to store.
  if (now != before) {
    std::lock_guard<std::mutex> lock(cache.mu);
    cache.notes = now;
  }
  return now;
}

}  // namespace

// Absent values are written as null, so the object has the same keys for notes and cards.
ordered_json Candidate::to_json() const {
  ordered_json j = ordered_json::object();
  j["id"] = id;
  j["kind"] = kind;
  j["title"] = jsonx::or_null(title);
  j["text"] = text;
  j["source"] = source;
  j["author"] = jsonx::or_null(author);
  j["approvedBy"] = jsonx::or_null(approved_by);
  j["governed"] = governed;
  j["date"] = jsonx::or_null(date);
  j["origin"] = jsonx::or_null(origin);
  j["collectionId"] = jsonx::or_null(collection_id);
  return j;
}

// Puts the text on one line and limits its length. A blank is only remembered when white space is
// met and written before the next visible character, so none leads or trails and a run counts
// once: "  a \n b " becomes "a b".
std::string clip(std::string_view input) {
  std::u32string joined;
  bool blank = false;
  for (char32_t c : text::decode(input)) {
    if (text::is_space(c)) {
      blank = !joined.empty();
      continue;
    }
    if (blank) joined.push_back(U' ');
    blank = false;
    joined.push_back(c);
  }
  if (joined.size() <= kClipChars) return text::encode(joined);
  // The cut may fall just after a blank, which is dropped before the ellipsis is added. The result
  // has at most 601 characters, the ellipsis included.
  joined.resize(kClipChars);
  while (!joined.empty() && text::is_space(joined.back())) joined.pop_back();
  return text::encode(joined) + "\u2026";
}

// Accepts a value that begins with a calendar date, ignoring what follows, so
// "2024-03-05T10:00:00Z" gives "2024-03-05". Anything else must be a whole number of seconds from
// 1 up to the limit, turned into a local date. "20240305" has no dashes and so counts as seconds.
std::optional<std::string> day(std::string_view value) {
  const std::string_view v = text::trim(value);
  if (v.empty()) return std::nullopt;
  if (v.size() >= 10 && text::is_char_start(v, 10) && is_date10(v.substr(0, 10))) return std::string(v.substr(0, 10));
  auto secs = text::parse_int64(v);
  if (!secs || *secs < 1 || *secs > kLastDaySecond) return std::nullopt;
  std::string d = local_date(static_cast<uint64_t>(*secs));
  if (d.empty()) return std::nullopt;
  return d;
}

// Builds a note's candidate from its first "# " heading and its paragraphs. Blank lines and quote
// lines end a paragraph, and the quoted text itself is left out; lines in between are joined with
// one blank. Deeper headings such as "## " are ordinary text here.
std::optional<Doc> note_doc(const std::string& file_name, std::string_view text) {
  const auto fm = convention::parse_frontmatter(text);
  std::optional<std::string> title;
  std::vector<std::string> paragraphs;
  std::string current;
  auto end_paragraph = [&] {
    if (!current.empty()) paragraphs.push_back(std::move(current));
    // A moved-from string has no guaranteed content, so it is cleared before the next paragraph is
    // collected in it.
    current.clear();
  };
  for (std::string_view raw : text::lines(note_body(text))) {
    const std::string_view line = text::trim(raw);
    if (line.starts_with("# ")) {
      if (!title) title = std::string(text::trim(line.substr(2)));
      continue;
    }
    if (line.empty() || line.starts_with(">")) {
      end_paragraph();
      continue;
    }
    if (!current.empty()) current += ' ';
    current += line;
  }
  end_paragraph();
  // A note with only a title is still offered, with the title as its text; one with neither has
  // nothing to show.
  if (paragraphs.empty() && !title) return std::nullopt;

  Doc doc;
  Candidate& c = doc.candidate;
  c.id = "knowledge/" + file_name;
  c.kind = "note";
  c.title = title;
  c.text = clip(paragraphs.empty() ? *title : paragraphs.front());
  c.source = c.id;
  c.author = present(fm, "author");
  // The first of these keys that is not blank decides, even when day() cannot read it: with
  // captured "soon" and a valid date, the note has no date.
  for (const char* key : {"captured", "date", "shared_at"}) {
    if (auto v = present(fm, key)) {
      c.date = day(*v);
      break;
    }
  }
  if (present(fm, "source_session"))
    c.origin = "z sesji";
  else if (present(fm, "source_doc"))
    c.origin = "z dokumentu";
  // All paragraphs are searched, while the candidate's text shows only the first.
  doc.search_text = title.value_or("") + " ";
  for (size_t i = 0; i < paragraphs.size(); ++i) doc.search_text += (i ? " " : "") + paragraphs[i];
  return doc;
}

// Walks two levels, team folders and then collection folders, and takes those whose .config holds
// an enabled id. The same id under two teams yields two entries; build_index sorts out the cards
// they share.
std::vector<SphereCollection> enabled_collections(const stdfs::path& knowledge_dir,
                                                  const std::vector<uint32_t>& enabled_ids) {
  struct Found {
    std::string team;
    SphereCollection c;
  };
  std::vector<Found> found;
  for (const auto& team : fs::list_dir(knowledge_dir)) {
    if (!team.is_folder() || team.name().starts_with(".")) continue;
    for (const auto& dir : fs::list_dir(team.path)) {
      if (!dir.is_folder()) continue;
      auto text = fs::read_file(dir.path / ".config");
      if (!text) continue;
      auto config = jsonx::parse(*text);
      if (!config || !config->is_object()) continue;
      auto id = config->find("id");
      // Ids beyond 32 bits name no collection of ours; cutting them down
      // could make one match another's id.
      if (id == config->end() || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<int64_t>() < 0) ||
          id->get<uint64_t>() > UINT32_MAX)
        continue;
      const auto cid = static_cast<uint32_t>(id->get<uint64_t>());
      if (std::find(enabled_ids.begin(), enabled_ids.end(), cid) == enabled_ids.end()) continue;
      auto name = config->find("name");
      found.push_back({fs::lossy(team.path.filename()),
                       {dir.path, name != config->end() && name->is_string() ? name->get<std::string>()
                                                                              : fs::lossy(dir.path.filename()),
                        cid}});
    }
  }
  // This order is part of cache_key and decides which collection offers a card that several hold,
  // so changing it changes the source shown for such cards.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.team != b.team) return a.team < b.team;
    return a.c.name < b.c.name;
  });
  std::vector<SphereCollection> out;
  for (auto& f : found) out.push_back(std::move(f.c));
  return out;
}

// The pool holds pointers into the cached notes and cards, so `kept` and `cards` must live until
// the results are copied out. A file outside any project contributes no notes, and without
// collections there are no cards.
std::vector<Candidate> candidates_for(sphere_index::Cache& cache, const stdfs::path& root, const stdfs::path& file,
                                      std::string_view text, const std::optional<Collections>& collections,
                                      size_t limit) {
  std::shared_ptr<const sphere_index::Notes> kept;
  if (auto dir = project_of(root, file)) kept = shared_notes(cache, root, *dir / "knowledge");
  // In file-name order, which is id order; the open document is no candidate.
  std::vector<const Doc*> notes;
  std::vector<const std::vector<std::u32string>*> pool;
  if (kept) {
    for (const auto& [name, kept_note] : kept->by_name) {
      const sphere_index::Note& note = kept_note->value;
      if (!note.doc || fs::same_path(kept->dir / name, file)) continue;
      notes.push_back(&*note.doc);
      pool.push_back(&note.terms);
    }
  }
  std::shared_ptr<const sphere_index::Index> cards;
  if (collections) cards = shared_index(cache, root, *collections);

  if (cards)
    for (const auto& t : cards->terms) pool.push_back(&t);

  std::vector<Candidate> out;
  // Notes fill the front of the pool and cards follow, so an index is mapped back by the number of
  // notes: with 3 notes, index 1 is the second note and index 5 is cards[2].
  for (size_t i : rank_decoded(text, pool, limit))
    out.push_back(i < notes.size() ? notes[i]->candidate : cards->cards[i - notes.size()]);
  return out;
}

Result<ordered_json> cmd_knowledge_candidates(AppState& app, const CommandArgs& args) {
  // The arguments are copied out so that the job holds no reference to `args`; `app` is captured
  // by reference and must outlive the job.
  const std::string file = args.text("file");
  const std::string text = args.text("text");
  const bool sphere = args.boolean("sphere");
  const auto limit = args.opt_u64("limit");
  return on_blocking_pool(app, "knowledge_candidates", [&app, file, text, sphere, limit]() -> Result<ordered_json> {
    auto ws = ws_file(app, file);
    if (!ws) return ws.take_error();
    // Loaded for each call, so a change in the enabled collections takes effect with the next
    // request.
    const AppConfig cfg = AppConfig::load(app.folders());
    std::optional<Collections> collections;
    if (sphere) collections = Collections{cfg.knowledge_dir(), cfg.enabled_collection_ids};
    // The caller can lower the limit but not raise it: 2 stays 2, 0 stays 0, and 9 or no limit
    // gives 6.
    const size_t effective = limit && *limit < kMaxCandidates ? static_cast<size_t>(*limit) : kMaxCandidates;
    ordered_json out = ordered_json::array();
    for (const auto& c : candidates_for(app.state<margin::sphere_index::Cache>(), ws->root, ws->file, text, collections, effective))
      out.push_back(c.to_json());
    return out;
  });
}

}  // namespace qvx::margin
