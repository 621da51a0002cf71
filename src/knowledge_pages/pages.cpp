#include "knowledge_pages/pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "convention/convention.h"
#include "sync/client/client.h"
#include "sync/writer.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::knowledge_pages {
namespace {

namespace stdfs = std::filesystem;

// A regular file of its own: links are never followed, so a link placed in
// the pages folder is neither read through nor taken for a page, and a FIFO
// never blocks a pass.
bool is_regular(const stdfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_regular(const stdfs::path& p) {
  if (!is_regular(p)) return std::nullopt;
  auto text = fs::read_file(p);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

std::optional<uint32_t> decimal_u32(std::string_view s) {
  s = text::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::string index_name(uint32_t collection_id) { return ".collection-" + std::to_string(collection_id) + ".json"; }

// ASCII letters, digits, "_" and "-", never two "-" in a row: what an HTML
// comment can hold whatever the server sent.
std::string filtered_anchor(std::string_view anchor) {
  std::string out;
  for (char c : anchor) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || !(std::isalnum(u) || c == '_' || c == '-')) continue;
    if (c == '-' && !out.empty() && out.back() == '-') continue;
    out += c;
  }
  return out;
}

void trim_dashes(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

// The names one write_pages call has handed out, and for each clashing
// stem the counter to try next. Within a call a taken name stays taken (the
// given names only grow, and the call writes only names it hands out), so
// many pages with one slug probe each counter once, not once per page.
struct Naming {
  std::set<std::string> given;
  std::map<std::string, uint64_t> next_counter;
};

// The first free name for a page: the stem, then "-c{collection}", then
// that with "-2", "-3", ... A name is taken by a page given earlier in this
// call or by a page file of another collection; a file of this collection
// or of none is replaced.
std::string choose_name(const stdfs::path& dir, const std::string& stem, uint32_t collection_id, Naming& naming) {
  auto taken = [&](const std::string& name) {
    if (naming.given.count(name)) return true;
    auto owner = file_collection_id(dir / name);
    return owner && *owner != collection_id;
  };
  std::string name = stem + ".md";
  if (!taken(name)) return name;
  const std::string second = stem + "-c" + std::to_string(collection_id);
  name = second + ".md";
  if (!taken(name)) return name;
  uint64_t& n = naming.next_counter.try_emplace(second, 2).first->second;
  for (;; ++n) {
    name = second + "-" + std::to_string(n) + ".md";
    if (!taken(name)) return name;
  }
}

// Deletes the page files of `collection_id` not named in `given`; a folder
// that cannot be listed deletes nothing.
uint64_t remove_stale(const stdfs::path& dir, uint32_t collection_id, const std::set<std::string>& given) {
  auto entries = fs::read_dir(dir);
  if (!entries.ok()) return 0;
  uint64_t removed = 0;
  for (const auto& e : *entries) {
    const std::string name = fs::lossy(e.path.filename());
    if (name.empty() || name.front() == '.' || !name.ends_with(".md") || given.count(name)) continue;
    if (file_collection_id(e.path) != collection_id) continue;
    std::error_code ec;
    if (stdfs::remove(e.path, ec) && !ec) ++removed;
  }
  return removed;
}

}  // namespace

stdfs::path pages_dir(const stdfs::path& workspace_root) { return workspace_root / ".quorvance" / "pages"; }

// The notes' rule is the same one with control characters blanked as well,
// which a front-matter value wants anyway.
std::string one_line(std::string_view text) { return text::one_line(text); }

std::string page_stem(std::string_view slug, int64_t page_id) {
  std::string stem;
  for (char32_t c : text::decode(text::to_lower(text::trim(slug)))) {
    char keep = 0;
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) keep = static_cast<char>(c);
    else if (const char32_t base = text::polish_base(c); base != c) keep = static_cast<char>(base);
    if (keep) stem += keep;
    else if (!stem.empty() && stem.back() != '-') stem += '-';
  }
  trim_dashes(stem);
  if (stem.size() > 80) stem.resize(80);
  trim_dashes(stem);
  if (stem.empty()) stem = "page-" + std::to_string(page_id);
  return stem;
}

std::optional<uint32_t> file_collection_id(const stdfs::path& path) {
  auto content = read_regular(path);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  auto fm = convention::parse_frontmatter(*content);
  if (!fm || !fm->get("page_id")) return std::nullopt;
  auto cid = fm->get("collection_id");
  if (!cid) return std::nullopt;
  return decimal_u32(*cid);
}

std::string render_page_md(const PageCollection& collection, const DesktopPage& page) {
  using sync::writer::yaml_quote;
  std::string out;
  auto add = [&out](std::string_view line) {
    out += line;
    out += '\n';
  };
  add("---");
  add("page_id: " + std::to_string(page.id));
  add("version: " + std::to_string(page.version.number));
  add("collection_id: " + std::to_string(collection.id));
  add("collection: " + yaml_quote(one_line(collection.name)));
  add("number: " + std::to_string(page.number));
  add("slug: " + yaml_quote(one_line(page.slug)));
  add("title: " + yaml_quote(one_line(page.title)));
  add(std::string("state: ") + (page.state == "stale" ? "stale" : "current"));
  // A date-time has no inner blanks, so one_line only matters for a value
  // that would otherwise carry a line break (and a forged key) into the block.
  if (const auto& at = page.version.accepted_at; at && !text::trim(*at).empty())
    add("accepted_at: " + yaml_quote(one_line(*at)));
  if (const auto& by = page.version.accepted_by; by && !text::trim(*by).empty())
    add("accepted_by: " + yaml_quote(one_line(*by)));
  add("---");
  add("");
  add("# " + one_line(page.title));

  if (page.paragraphs.empty()) {
    const std::string_view md = text::trim(page.markdown);
    if (!md.empty()) {
      add("");
      add(md);
    }
    return out;
  }
  std::vector<const PageParagraph*> order;
  order.reserve(page.paragraphs.size());
  for (const auto& p : page.paragraphs) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->index < b->index; });
  std::optional<std::string> last_heading;
  for (const PageParagraph* p : order) {
    if (p->heading) {
      std::string h = one_line(*p->heading);
      if (!h.empty() && h != last_heading) {
        add("");
        add("## " + h);
        last_heading = std::move(h);
      }
    }
    add("");
    add("<!-- " + filtered_anchor(p->anchor) + " -->");
    add(text::trim(p->text));
    if (!p->cards.empty()) {
      std::string list;
      for (const auto& c : p->cards) {
        if (!list.empty()) list += ", ";
        list += one_line(c.knowledge_id);
      }
      add("");
      add("*Karty: " + list + "*");
    }
  }
  return out;
}

Result<WriteCounts> write_pages(const stdfs::path& dir, std::optional<int64_t> team_id, const PagesResponse& answer,
                                uint64_t fetched_at) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));

  const uint32_t cid = answer.collection.id;
  WriteCounts counts;
  Naming naming;
  LocalPages index{cid, answer.collection.name, team_id, fetched_at, {}};
  index.pages.reserve(answer.pages.size());
  for (const DesktopPage& page : answer.pages) {
    std::string name = choose_name(dir, page_stem(page.slug, page.id), cid, naming);
    const std::string content = render_page_md(answer.collection, page);
    const stdfs::path target = dir / name;
    if (read_regular(target) == content) {
      ++counts.unchanged;
    } else {
      QVX_TRY(fs::write_atomic(target, content));
      ++counts.written;
    }
    naming.given.insert(name);
    DesktopPage entry = page;
    entry.file = std::move(name);
    index.pages.push_back(std::move(entry));
  }
  counts.removed = remove_stale(dir, cid, naming.given);
  QVX_TRY(fs::write_atomic(dir / index_name(cid), jsonx::pretty(to_json(index))));
  return counts;
}

std::optional<LocalPages> read_pages(const stdfs::path& dir, uint32_t collection_id) {
  auto body = read_regular(dir / index_name(collection_id));
  if (!body) return std::nullopt;
  auto pages = read_local_pages(*body);
  if (!pages.ok()) return std::nullopt;
  return std::move(*pages);
}

// GET "/api/v1/desktop/collections/{id}/pages" with the desktop mapping.
// Two errors mean something here: "NotFound:collection_not_found" (hidden
// from this user) and "RouteMissing" (this server publishes no pages).
Result<PagesResponse> portal_pages(const sync::client::QuorvanceClient& client, uint32_t collection_id) {
  http::Request r;
  r.url = client.desktop_url("collections/" + std::to_string(collection_id) + "/pages");
  return client.desktop_record<PagesResponse>(std::move(r), read_pages_response);
}

bool fetched_recently(const std::optional<LocalPages>& stored, uint64_t now) {
  if (!stored || stored->fetched_at == 0) return false;
  const uint64_t age = now > stored->fetched_at ? now - stored->fetched_at : 0;
  return age < kPagesInterval;
}

void fetch_and_write(const sync::client::QuorvanceClient& client, const stdfs::path& dir, uint32_t collection_id,
                     uint64_t now) {
  auto answer = portal_pages(client, collection_id);
  if (!answer.ok()) {
    const std::string& why = answer.error();
    if (why == "NotFound:collection_not_found") {
      // Hidden from this user now: its pages go, and its index says so.
      auto done = write_pages(dir, client.team_id(), PagesResponse{{collection_id, ""}, {}}, now);
      if (done.ok()) log::line("sync", "  pages: collection hidden, " + std::to_string(done->removed) + " removed");
    } else if (why != "RouteMissing") {
      log::line("sync", "  pages: " + why);
    }
    return;
  }
  if (answer->collection.id != collection_id) {
    log::line("sync", "  pages: answer for collection " + std::to_string(answer->collection.id) + " ≠ " +
                          std::to_string(collection_id) + ", ignored");
    return;
  }
  auto done = write_pages(dir, client.team_id(), *answer, now);
  if (!done.ok()) {
    log::line("sync", "  pages: write failed: " + done.error());
    return;
  }
  log::line("sync", "  pages: " + std::to_string(done->written) + " written, " + std::to_string(done->unchanged) +
                        " unchanged, " + std::to_string(done->removed) + " removed");
}

void refresh_pages(AppState& app, const AppConfig& settings, const std::string& token, uint32_t collection_id,
                   int64_t team_id) {
  if (settings.workspace_root.empty()) return;
  const stdfs::path dir = pages_dir(settings.workspace_root);
  const uint64_t now = app.clock().now_secs();
  if (fetched_recently(read_pages(dir, collection_id), now)) return;
  auto client = sync::client::QuorvanceClient::create(settings.dashboard_url, token, team_id,
                                                      sync::client::default_options(app));
  if (!client.ok()) {
    log::line("sync", "  pages: " + client.error());
    return;
  }
  fetch_and_write(*client, dir, collection_id, now);
}

Result<ordered_json> cmd_knowledge_pages(AppState& app, const CommandArgs& args) {
  const auto id = static_cast<uint32_t>(args.u64("collectionId"));
  const AppConfig c = AppConfig::load(app.folders());
  const auto& enabled = c.enabled_collection_ids;
  // A collection that is no longer enabled keeps its files, but they are
  // not offered any more.
  if (c.workspace_root.empty() || std::find(enabled.begin(), enabled.end(), id) == enabled.end())
    return ordered_json(nullptr);
  auto pages = read_pages(pages_dir(c.workspace_root), id);
  if (!pages) return ordered_json(nullptr);
  return to_json(*pages);
}

}  // namespace qvx::knowledge_pages
