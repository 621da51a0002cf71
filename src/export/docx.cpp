/*
 * Turns a Markdown document into a Word file. pandoc gets the first try; if its result does not
 * end up in place, the built-in writer takes over. That writer feeds the front matter and then the
 * parser's events to one `Builder`, which gathers body XML and list numbering, and `pack` zips the
 * finished parts in memory. The builder depends on that order: title block, events, `finish`, and
 * only then the XML. Presets shape the built-in result alone.
 */
#include "export/docx.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "agent/agent.h"
#include "convention/convention.h"
#include "export/markdown.h"
#include "export/pdf.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/process.h"

namespace qvx::export_ {

namespace stdfs = std::filesystem;

namespace docx {

// An unknown id gets the Georgia preset instead of an error. Sizes are in half-points, as `w:sz`
// expects, so 22 prints as 11 points.
Preset preset_for(std::string_view id) {
  if (id == "business-report") return {"Calibri", "Calibri Light", 22, 44, 32};
  if (id == "modern-sans") return {"Calibri", "Calibri", 22, 40, 30};
  if (id == "minimal") return {"Helvetica", "Helvetica", 21, 34, 28};
  if (id == "academic") return {"Times New Roman", "Times New Roman", 24, 36, 30};
  return {"Georgia", "Georgia", 22, 40, 30};
}

namespace {

constexpr const char* kCodeFont = "Consolas";
// In twentieths of a point. The page set in `document_xml` leaves 11906 - 2 * 1440 = 9026 between
// its margins, so a table of 9000 just fits.
constexpr int kTableWidth = 9000;

// Text for XML: the five special characters escaped, and the characters
// XML 1.0 cannot hold at all (most C0 controls) dropped.
std::string xml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // The cast matters where `char` is signed: bytes of a multi-byte UTF-8 character would be
        // negative, compare below 0x20 and be dropped.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

struct RunStyle {
  std::string font;
  int size = 0;
  bool bold = false, italic = false, link = false;
};

// Builds one run. The property elements follow the order the schema fixes (fonts, bold, italic,
// colour, size, underline), so a new one must go in at its proper place. A link only gets the look
// of one; its target is not written. With `line_break` set, `text` is ignored. Otherwise
// `xml:space` keeps spaces at the run's edges, without which neighbouring words would join.
std::string run_xml(std::string_view text, const RunStyle& st, bool line_break = false) {
  std::string r = "<w:r><w:rPr><w:rFonts w:ascii=\"" + xml(st.font) + "\" w:hAnsi=\"" + xml(st.font) + "\"/>";
  if (st.bold) r += "<w:b/>";
  if (st.italic) r += "<w:i/><w:iCs/>";
  if (st.link) r += "<w:color w:val=\"0000EE\"/>";
  r += "<w:sz w:val=\"" + std::to_string(st.size) + "\"/>";
  if (st.link) r += "<w:u w:val=\"single\"/>";
  r += "</w:rPr>";
  if (line_break) r += "<w:br/>";
  else r += "<w:t xml:space=\"preserve\">" + xml(text) + "</w:t>";
  return r + "</w:r>";
}

// `runs` must be finished XML, since nothing is escaped here. `numbering` is the numbering id
// followed by the zero-based level, and it has to come before the alignment in the properties.
std::string paragraph_xml(const std::vector<std::string>& runs, bool centred = false,
                          std::optional<std::pair<int, int>> numbering = std::nullopt) {
  std::string p = "<w:p>";
  if (centred || numbering) {
    p += "<w:pPr>";
    if (numbering)
      p += "<w:numPr><w:ilvl w:val=\"" + std::to_string(numbering->second) + "\"/><w:numId w:val=\"" +
           std::to_string(numbering->first) + "\"/></w:numPr>";
    if (centred) p += "<w:jc w:val=\"center\"/>";
    p += "</w:pPr>";
  }
  for (const auto& r : runs) p += r;
  return p + "</w:p>";
}

// Id 1 is the one bullet numbering, shared by all unordered lists; ordered lists take ids from 2
// up.
struct ListEntry {
  bool ordered = false;
  int num_id = 1;
};

struct Row {
  bool header = false;
  std::vector<std::string> cells;
};

// Runs collect in `pending_` until a block ends, then become one paragraph in `body_`. Code blocks
// and table cells bypass that and gather raw text, which is escaped when their XML is built. The
// preset is held by reference and must outlive the builder.
class Builder {
 public:
  explicit Builder(const Preset& p) : p_(p) { body_style(); }

  // Takes the full text, front matter included. Without front matter, or with neither title nor
  // author in it, nothing is added; otherwise an empty paragraph sets the block off from the body.
  void title_block(std::string_view text) {
    auto fm = convention::parse_frontmatter(text);
    if (!fm) return;
    auto title = fm->get("title");
    auto author = fm->get("author");
    if (title) body_ += paragraph_xml({run_xml(*title, {p_.heading_font, p_.h1_size, true})}, true);
    if (author) body_ += paragraph_xml({run_xml(*author, {p_.body_font, p_.minor_size()})}, true);
    if (title || author) body_ += "<w:p/>";
  }

  void on(const MdEvent& e) {
    switch (e.kind) {
      case Md::Paragraph:
        // Inside a table the cell collects the text, and `add_table` makes the paragraph around
        // it.
        if (in_table_) break;
        if (e.enter) body_style();
        else close_paragraph();
        break;
      case Md::Heading:
        if (e.enter) {
          // Levels 1 and 2 have sizes of their own; level 3 and deeper share the minor size.
          cur_ = {p_.heading_font, e.level == 1 ? p_.h1_size : e.level == 2 ? p_.h2_size : p_.minor_size(), true};
        } else {
          close_paragraph();
          body_style();
        }
        break;
      case Md::BlockQuote:
      case Md::Emphasis:
        // Quotes and emphasis share one counter, so emphasis that ends inside a quote takes it
        // from 2 to 1 and the rest of the quote stays italic.
        count(italic_, e.enter);
        break;
      case Md::Strong:
        count(strong_, e.enter);
        break;
      case Md::Link:
        count(link_, e.enter);
        break;
      case Md::Strike:
      case Md::Image:
        break;
      case Md::CodeBlock:
        if (e.enter) {
          // The block's text may come in several events, so it is gathered whole and split into
          // lines at the end.
          code_.clear();
          in_code_ = true;
        } else {
          add_code_lines();
          in_code_ = false;
        }
        break;
      case Md::List:
        if (e.enter) {
          // Text of the surrounding item has to be written before the new list is pushed;
          // otherwise it would take the nested list's marker and level.
          close_paragraph();
          ListEntry l{e.ordered, 1};
          if (e.ordered) {
            // The id is recorded as well as used, because `numbering_xml` must define an instance
            // for each id a paragraph refers to.
            l.num_id = next_num_id_++;
            ordered_ids_.push_back(l.num_id);
          }
          lists_.push_back(l);
        } else if (!lists_.empty()) {
          lists_.pop_back();
        }
        break;
      case Md::Item:
        if (!e.enter) close_paragraph();
        break;
      case Md::Text:
        // The order decides where text goes: an open code block first, then an open table cell,
        // then the current paragraph.
        if (in_code_) code_ += e.text;
        else if (cell_) *cell_ += e.text;
        else add_run(e.text, false);
        break;
      case Md::Code:
        // A cell holds plain text only, so inline code loses its font there.
        if (cell_) *cell_ += e.text;
        else add_run(e.text, true);
        break;
      case Md::SoftBreak:
        // A line end in the source is only a space in the output, so words on either side stay
        // apart.
        if (cell_) *cell_ += " ";
        else if (!in_code_) add_run(" ", false);
        break;
      case Md::HardBreak:
        if (in_table_ || in_code_) break;
        pending_.push_back(run_xml("", style(false), true));
        break;
      case Md::Rule:
        body_ += paragraph_xml({run_xml("———", {p_.body_font, p_.body_size})}, true);
        break;
      case Md::Html:
        break;
      case Md::Table:
        if (e.enter) {
          rows_.clear();
          in_table_ = true;
        } else {
          add_table();
          rows_.clear();
          in_table_ = false;
        }
        break;
      case Md::TableHead:
        // The header row: the head and its row are one node in the parser.
        if (e.enter) {
          header_ = true;
          row_cells_.clear();
        } else {
          rows_.push_back({true, std::move(row_cells_)});
          // A moved-from vector has no promised content, so it is cleared before the next row uses
          // it.
          row_cells_.clear();
          header_ = false;
        }
        break;
      case Md::TableRow:
        if (e.enter) {
          row_cells_.clear();
        } else {
          rows_.push_back({header_, std::move(row_cells_)});
          row_cells_.clear();
        }
        break;
      case Md::TableCell:
        if (e.enter) {
          // An engaged `cell_` is what routes text here; a cell without text is still pushed,
          // which keeps later cells in their columns.
          cell_.emplace();
        } else if (cell_) {
          row_cells_.push_back(std::move(*cell_));
          cell_.reset();
        }
        break;
    }
  }

  void finish() { close_paragraph(); }

  // Meant to be read after `finish`, since runs still pending are not included. The section
  // properties must be the last element of the body; they set an A4 page with one-inch margins
  // (1440 twentieths of a point).
  std::string document_xml() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" +
           body_ +
           "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
           "w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>"
           "</w:body></w:document>";
  }

  // Defines six levels, 0 to 5, which is why `close_paragraph` caps the level at 5.
  std::string numbering_xml() const {
    static const char* const kBullets[] = {"•", "◦", "▪", "•", "◦", "▪"};
    auto level = [](int lvl, const std::string& fmt, const std::string& text) {
      // Each level moves in by 720, half an inch: level 0 starts at 720 and level 5 at 4320. The
      // marker hangs 360 to the left of the text.
      return "<w:lvl w:ilvl=\"" + std::to_string(lvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + fmt +
             "\"/><w:lvlText w:val=\"" + text + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
             std::to_string(720 * (lvl + 1)) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
    };
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:abstractNum w:abstractNumId=\"1\">";
    for (int l = 0; l < 6; ++l) x += level(l, "bullet", kBullets[l]);
    x += "</w:abstractNum>";
    // Every abstract numbering comes before the first instance: the schema's order.
    if (!ordered_ids_.empty()) {
      x += "<w:abstractNum w:abstractNumId=\"2\">";
      // The placeholder names the level's own counter: level 0 gets "%1." and level 2 gets "%3.",
      // so a nested item shows its own number without its parents'.
      for (int l = 0; l < 6; ++l) x += level(l, "decimal", "%" + std::to_string(l + 1) + ".");
      x += "</w:abstractNum>";
    }
    x += "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>";
    for (int id : ordered_ids_)
      x += "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"2\"/></w:num>";
    return x + "</w:numbering>";
  }

 private:
  // Held at zero, so an unmatched end cannot go negative and cancel the next start.
  static void count(int& c, bool up) { c = up ? c + 1 : std::max(0, c - 1); }

  void body_style() { cur_ = {p_.body_font, p_.body_size, false}; }

  // Lays the open inline marks over the block's style. Bold is combined with the block's own,
  // which keeps headings bold outside strong text; code changes the font but not the size.
  RunStyle style(bool code) const {
    RunStyle s = cur_;
    if (code) s.font = kCodeFont;
    s.bold = cur_.bold || strong_ > 0;
    s.italic = italic_ > 0;
    s.link = link_ > 0;
    return s;
  }

  void add_run(std::string_view text, bool code) { pending_.push_back(run_xml(text, style(code))); }

  // Does nothing without pending runs, so callers may flush at any block edge without making empty
  // paragraphs.
  void close_paragraph() {
    if (pending_.empty()) return;
    std::optional<std::pair<int, int>> numbering;
    if (!lists_.empty()) {
      const int depth = static_cast<int>(lists_.size());
      // The innermost list decides. In an ordered list with id 3 at depth 2 this gives id 3, level
      // 1; at depth 8 the level stops at 5.
      numbering = {{lists_.back().ordered ? lists_.back().num_id : 1, std::min(depth - 1, 5)}};
    }
    body_ += paragraph_xml(pending_, false, numbering);
    pending_.clear();
  }

  // Writes one paragraph per line. Blank lines inside the block are kept, but the final line end
  // adds none: "a\n\nb\n" gives three paragraphs.
  void add_code_lines() {
    std::string_view rest = code_;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      body_ += paragraph_xml({run_xml(line, {kCodeFont, p_.body_size})});
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }

  void add_table() {
    if (rows_.empty()) return;
    // Starts at 1 so the division below cannot be by zero. The widest row sets the count: four
    // columns get 2250 each, seven get 1285 after rounding down.
    size_t columns = 1;
    for (const auto& r : rows_) columns = std::max(columns, r.cells.size());
    const std::string col_w = std::to_string(kTableWidth / static_cast<int>(columns));
    std::string t = "<w:tbl><w:tblPr><w:tblW w:w=\"" + std::to_string(kTableWidth) +
                    "\" w:type=\"dxa\"/><w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
      t += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
    t += "</w:tblBorders></w:tblPr><w:tblGrid>";
    for (size_t c = 0; c < columns; ++c) t += "<w:gridCol w:w=\"" + col_w + "\"/>";
    t += "</w:tblGrid>";
    for (const auto& r : rows_) {
      t += "<w:tr>";
      for (size_t c = 0; c < columns; ++c) {
        // Short rows are filled with empty cells up to the full width. Even those receive a
        // paragraph, because a Word table cell must contain one.
        const std::string text = c < r.cells.size() ? r.cells[c] : "";
        t += "<w:tc><w:tcPr><w:tcW w:w=\"" + col_w + "\" w:type=\"dxa\"/></w:tcPr>" +
             paragraph_xml({run_xml(text, {p_.body_font, p_.body_size, r.header})}) + "</w:tc>";
      }
      t += "</w:tr>";
    }
    body_ += t + "</w:tbl>";
  }

  const Preset& p_;
  std::string body_;
  std::vector<std::string> pending_;
  int strong_ = 0, italic_ = 0, link_ = 0;
  RunStyle cur_;
  std::vector<ListEntry> lists_;
  int next_num_id_ = 2;
  std::vector<int> ordered_ids_;
  std::string code_;
  bool in_code_ = false;
  bool in_table_ = false;
  bool header_ = false;
  std::vector<Row> rows_;
  std::vector<std::string> row_cells_;
  std::optional<std::string> cell_;
};

// The part names here must match the entry names `md_to_docx` gives to `pack`.
constexpr const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/numbering.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
    "</Types>";

constexpr const char* kRootRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

// Ties the document to its numbering part; without it the ids in the list paragraphs would lead
// nowhere.
constexpr const char* kDocumentRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
    "Target=\"numbering.xml\"/></Relationships>";

// Builds the archive in a memory buffer and returns its bytes. Errors are turned into text before
// the archive or error object that owns them is released.
Result<std::string> pack(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t ze;
  zip_error_init(&ze);
  auto fail = [&](zip_error_t* e) {
    std::string why = zip_error_strerror(e);
    return err("docx pack: " + why);
  };
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!src) {
    auto r = fail(&ze);
    zip_error_fini(&ze);
    return r;
  }
  zip_source_keep(src);  // the archive's bytes are read back after zip_close
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
  if (!za) {
    auto r = fail(&ze);
    zip_error_fini(&ze);
    zip_source_free(src);
    return r;
  }
  zip_error_fini(&ze);
  for (const auto& [name, bytes] : parts) {
    // The final 0 leaves the bytes with the caller. libzip reads them during `zip_close`, so
    // `parts` has to stay alive until then.
    zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      // Once added, a source belongs to the archive; only one that was not added is freed here.
      if (s) zip_source_free(s);
      auto r = fail(zip_get_error(za));
      zip_discard(za);
      zip_source_free(src);
      return r;
    }
  }
  if (zip_close(za) < 0) {
    auto r = fail(zip_get_error(za));
    // A failed close leaves the archive open, so it still has to be discarded.
    zip_discard(za);
    zip_source_free(src);
    return r;
  }
  std::string out;
  if (zip_source_open(src) < 0) {
    auto r = fail(zip_source_error(src));
    zip_source_free(src);
    return r;
  }
  char buf[64 * 1024];
  for (zip_int64_t n; (n = zip_source_read(src, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

}  // namespace

Result<std::string> md_to_docx(std::string_view text, const Preset& preset) {
  Builder b(preset);
  b.title_block(text);
  // The front matter is stripped here because the title block has already used it; left in, it
  // would be rendered as body text.
  walk_markdown(strip_frontmatter(text), [&](const MdEvent& e) { b.on(e); });
  b.finish();
  return pack({{"[Content_Types].xml", kContentTypes},
               {"_rels/.rels", kRootRels},
               {"word/document.xml", b.document_xml()},
               {"word/numbering.xml", b.numbering_xml()},
               {"word/_rels/document.xml.rels", kDocumentRels}});
}

}  // namespace docx

namespace {

// Reserves a dot-named sibling of `out` that keeps the ".docx" ending
// pandoc chooses its writer by.
Result<stdfs::path> reserve_sibling(const stdfs::path& out) {
  // The old extension comes off first because the suffix brings its own. The descriptor is closed
  // at once: only the reserved name is needed, and pandoc opens it itself.
  auto made = fs::create_temp_sibling(stdfs::path(out).replace_extension(), ".tmp.docx", 0666);
  if (!made) return made.take_error();
  ::close(made->fd);
  return made->path;
}

// pandoc's conversion moved into place; false when pandoc is missing,
// fails, hangs past the time-out or writes nothing.
bool convert_with_pandoc(const stdfs::path& doc_path, const stdfs::path& out_path, int timeout_ms) {
  auto pandoc = agent::find_bin("pandoc");
  if (!pandoc) return false;
  auto tmp = reserve_sibling(out_path);
  if (!tmp) return false;
  process::Spec spec;
  spec.argv = {*pandoc, "-f", "gfm", doc_path.string(), "-o", tmp->string()};
  // pandoc looks up relative image paths from its working directory, so it runs in the document's
  // folder.
  spec.cwd = doc_path.has_parent_path() ? doc_path.parent_path().string() : ".";
  spec.timeout_ms = timeout_ms;
  auto run = process::run(spec);
  if (run && !run->err.empty()) log::line("export", "pandoc: " + run->err);
  bool done = false;
  std::error_code ec;
  // The reserved file starts out empty, so a size of 0 means nothing was written. `file_size`
  // returns a huge value on failure, which is why `ec` is tested too.
  if (run && run->success() && stdfs::file_size(*tmp, ec) > 0 && !ec) {
    if (int fd = ::open(tmp->c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    // Both names are in one folder, so the rename replaces an earlier export in a single step; the
    // flush above puts the data on disk first.
    done = ::rename(tmp->c_str(), out_path.c_str()) == 0;
  } else if (run && run->timed_out) {
    log::line("export", "pandoc timed out; using the built-in writer");
  }
  if (!done) stdfs::remove(*tmp, ec);
  return done;
}

}  // namespace

Status export_docx_to(const stdfs::path& doc_path, std::string_view text, std::string_view template_id,
                      const stdfs::path& out_path, const DocxOptions& opts) {
  // pandoc reads the document from disk, while the fallback uses the `text` already in memory.
  if (convert_with_pandoc(doc_path, out_path, opts.pandoc_timeout_ms)) return {};
  auto bytes = docx::md_to_docx(text, docx::preset_for(template_id));
  if (!bytes) return err(bytes.error());
  return fs::write_atomic(out_path, *bytes);
}

}  // namespace qvx::export_
