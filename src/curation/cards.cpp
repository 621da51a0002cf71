#include "curation/cards.h"

#include "convention/convention.h"
#include "curation/reply.h"
#include "curation/returns.h"
#include "curation/review.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::curation {

namespace {

namespace stdfs = std::filesystem;

constexpr size_t kSidChars = 80;

// An entry of that name in any form, a dangling link included.
bool entry_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

std::string filtered_sid(std::string_view sid) {
  std::string out;
  for (char c : sid) {
    if (out.size() == kSidChars) break;
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (ok) out += c;
  }
  return out;
}

std::string quote_block(std::string_view quote) {
  const std::string_view q = text::trim(quote);
  if (q.empty()) return ">\n";
  std::string out;
  for (std::string_view line : text::lines(q)) {
    out += "> ";
    out += text::trim(line);
    out += '\n';
  }
  return out;
}

// A bare card name: no folder part and no hidden name.
bool plain_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         !name.starts_with(".");
}

}  // namespace

std::string card_stem(std::string name) {
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

stdfs::path private_fact_dir(const stdfs::path& workspace, const std::string& project) {
  return workspace / project / ".quorvance" / "knowledge";
}

stdfs::path team_knowledge_dir(const stdfs::path& workspace, const std::string& project) {
  return workspace / project / "knowledge";
}

std::string render(SessionLabelCache& labels, const Fact& fact, const ReviewerStamp& stamp, std::string_view origin) {
  const std::optional<std::string> label = fact.label ? fact.label : session_label(labels, fact.sid);
  const auto corrects = card_ids(fact.corrects);
  std::string out = "---\n";
  out += "kind: " + one_line(fact.kind) + "\n";
  out += "importance: " + text::shortest_decimal(fact.importance) + "\n";
  out += "source_session: " + filtered_sid(fact.sid) + "\n";
  if (label) {
    const std::string l = one_line(*label);
    if (!l.empty()) out += "source_label: " + l + "\n";
  }
  if (!corrects.empty()) {
    out += "corrects: ";
    for (size_t i = 0; i < corrects.size(); ++i) out += (i ? ", " : "") + corrects[i];
    out += "\n";
  }
  out += "visibility: private\n";
  out += "captured: " + stamp.date + "\n";
  if (stamp.author) {
    const std::string a = one_line(*stamp.author);
    if (!a.empty()) out += "author: " + a + "\n";
  }
  out += "origin: ";
  out += origin;
  out += "\n---\n\n";
  out += one_line(fact.statement) + "\n\n";
  out += quote_block(fact.quote);
  return out;
}

Result<std::string> create_first_free(const stdfs::path& dir, const std::string& first_name, const std::string& stem,
                                      std::string_view bytes, const std::optional<stdfs::path>& also_taken_in) {
  std::string name = first_name;
  for (uint64_t n = 1;; name = stem + "-" + std::to_string(n++) + ".md") {
    if (also_taken_in && entry_exists(*also_taken_in / name)) continue;
    auto made = fs::create_new(dir / name, bytes);
    if (!made) return made.take_error();
    if (*made == fs::Created::created) return name;
  }
}

Result<std::string> write_private(SessionLabelCache& labels, const stdfs::path& workspace, const DigestProposal& proposal,
                                  const Fact& fact, const ReviewerStamp& stamp, std::string_view origin) {
  return write_private_body(workspace, proposal.project, proposal.date, fact.statement,
                            render(labels, fact, stamp, origin));
}

Result<std::string> write_private_body(const stdfs::path& workspace, const std::string& project, const std::string& date,
                                       const std::string& statement, std::string_view body) {
  const stdfs::path dir = private_fact_dir(workspace, project);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  const std::string stem = date + "-" + fact_slug(statement);
  return create_first_free(dir, stem + ".md", stem, body, team_knowledge_dir(workspace, project));
}

Status promote_fact_as(const stdfs::path& workspace, const std::string& project, const std::string& card_name,
                       const std::string& target_name, uint64_t now) {
  for (const auto* name : {&card_name, &target_name})
    if (name->empty() || !plain_name(*name) || !name->ends_with(".md")) return err("bad_fact_file");
  const stdfs::path source = private_fact_dir(workspace, project) / card_name;
  // The card itself, not a link: a link would carry a file from elsewhere
  // into team knowledge.
  std::error_code ec;
  if (stdfs::symlink_status(source, ec).type() != stdfs::file_type::regular) return err("fact_gone");
  auto text = fs::read_file(source);
  if (!text) return text.take_error();
  if (!text::is_valid_utf8(*text)) return err("invalid UTF-8 in " + card_name);
  const std::string shared = convention::replace_in_frontmatter(
      *text, "visibility: private", "visibility: team\nshared_at: " + std::to_string(now));

  const stdfs::path dir = team_knowledge_dir(workspace, project);
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  auto made = fs::create_new(dir / target_name, shared);
  if (!made) return made.take_error();
  if (*made == fs::Created::exists) return err("fact_file_exists");
  if (!stdfs::remove(source, ec) || ec) return err(ec ? errno_text(ec) : errno_text(ENOENT));
  remember_shared(workspace / project, "knowledge/" + target_name);
  return {};
}

Status revert_fact_files(const stdfs::path& workspace, const std::string& project, const FactDecision& d) {
  if (!d.file) return {};
  if (d.file->empty() || !plain_name(*d.file)) return err("bad_fact_file");
  const stdfs::path dir = d.decision == "share" ? team_knowledge_dir(workspace, project) : private_fact_dir(workspace, project);
  const stdfs::path card = dir / *d.file;
  if (!entry_exists(card)) return {};
  std::error_code ec;
  stdfs::remove(card, ec);
  if (ec) return err(errno_text(ec));
  return {};
}

}  // namespace qvx::curation
