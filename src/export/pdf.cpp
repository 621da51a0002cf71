#include "export/pdf.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "convention/convention.h"
#include "export/markdown.h"
#include "platform/folders.h"
#include "util/fs.h"
#include "util/process.h"

namespace qvx::export_ {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "// {{TITLE_BLOCK}}";

constexpr std::string_view kSerifClassic =
    "#set page(margin: 2.5cm)\n"
    "#set text(font: \"Source Serif 4\", size: 11pt)\n"
    "#set par(justify: true, leading: 0.65em)\n"
    "#show heading: set text(weight: \"bold\")\n"
    "#show heading.where(level: 1): set text(size: 20pt)\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9.5pt)\n"
    "// {{TITLE_BLOCK}}\n";

constexpr std::string_view kAcademic =
    "#set page(margin: 3cm, numbering: \"1\")\n"
    "#set text(font: \"Source Serif 4\", size: 11pt)\n"
    "#set par(justify: true, leading: 0.65em, first-line-indent: 1.2em)\n"
    "#set heading(numbering: \"1.1\")\n"
    "#show heading: set text(weight: \"bold\")\n"
    "#show heading.where(level: 1): set text(size: 18pt)\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9.5pt)\n"
    "// {{TITLE_BLOCK}}\n";

constexpr std::string_view kMinimal =
    "#set page(margin: 1.5cm)\n"
    "#set text(font: \"Inter\", size: 10.5pt)\n"
    "#set par(justify: false, leading: 0.6em)\n"
    "#show heading: set text(weight: \"bold\")\n"
    "#show heading.where(level: 1): set text(size: 18pt)\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9pt)\n"
    "// {{TITLE_BLOCK}}\n";

constexpr std::string_view kBusinessReport =
    "#set page(margin: 2.2cm, numbering: \"1\")\n"
    "#set text(font: \"Inter\", size: 11pt, fill: rgb(\"#2b2f33\"))\n"
    "#set par(justify: true, leading: 0.7em)\n"
    "#show heading: set text(weight: \"bold\", fill: rgb(\"#1f2933\"))\n"
    "#show heading.where(level: 1): set text(size: 24pt)\n"
    "#show heading.where(level: 2): set text(size: 16pt)\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9.5pt)\n"
    "// {{TITLE_BLOCK}}\n";

constexpr std::string_view kModernSans =
    "#set page(margin: 2.5cm)\n"
    "#set text(font: \"Inter\", size: 11pt)\n"
    "#set par(justify: true, leading: 0.7em)\n"
    "#show heading: set text(weight: \"bold\")\n"
    "#show heading.where(level: 1): set text(size: 22pt)\n"
    "#show raw: set text(font: \"JetBrains Mono\", size: 9.5pt)\n"
    "// {{TITLE_BLOCK}}\n";

bool at_line_start(const std::string& s) { return s.empty() || s.back() == '\n'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string typst_string(std::string_view s) { return "\"" + escape_string(s) + "\""; }

// Text that would start a list, a term list, a heading or a numbered list
// at the start of a line is kept literal.
void guard_line_start(std::string& t) {
  if (t.empty()) return;
  const char c = t[0];
  if (c == '+' || c == '-' || c == '/' || c == '=') {
    t.insert(0, "\\");
    return;
  }
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits > 0 && digits < t.size() && t[digits] == '.') t.insert(digits, "\\");
}

}  // namespace

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '#': case '$': case '*': case '<': case '>': case '@': case '[': case '\\':
      case ']': case '_': case '`': case '~': case '/':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

std::string escape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

std::string_view strip_frontmatter(std::string_view text) {
  if (text.size() < 4) return text;
  std::string_view rest;
  if (text.starts_with("---\n")) rest = text.substr(4);
  else if (text.starts_with("---\r\n")) rest = text.substr(5);
  else return text;
  const size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return text;
  size_t i = close + 4;
  while (i < rest.size() && rest[i] == '-') ++i;
  while (i < rest.size() && (rest[i] == '\r' || rest[i] == '\n')) ++i;
  return rest.substr(i);
}

std::string md_to_typst(std::string_view markdown) {
  std::string out;
  std::vector<bool> lists;  // ordered flags of the open lists
  std::vector<std::string> cells;
  std::optional<std::string> cell;
  int columns = 0;
  std::string code, lang;
  bool in_code = false, in_image = false;
  auto target = [&]() -> std::string& { return cell ? *cell : out; };

  walk_markdown(markdown, [&](const MdEvent& e) {
    switch (e.kind) {
      case Md::Paragraph:
        if (!e.enter && !cell) out += lists.empty() ? "\n\n" : "\n";
        break;
      case Md::Heading:
        if (e.enter) target() += std::string(static_cast<size_t>(e.level), '=') + " ";
        else target() += "\n\n";
        break;
      case Md::BlockQuote:
        target() += e.enter ? "#quote(block: true)[" : "]\n\n";
        break;
      case Md::CodeBlock:
        if (e.enter) {
          code.clear();
          lang = std::string(e.info);
          in_code = true;
        } else {
          std::string raw = lang.empty()
                                ? "#raw(block: true, " + typst_string(code) + ")\n\n"
                                : "#raw(block: true, lang: " + typst_string(lang) + ", " + typst_string(code) + ")\n\n";
          if (!cell && !out.empty() && out.back() != '\n') out += '\n';
          target() += raw;
          in_code = false;
        }
        break;
      case Md::List:
        if (e.enter) {
          lists.push_back(e.ordered);
        } else {
          const bool outermost = lists.size() <= 1;
          if (!lists.empty()) lists.pop_back();
          if (outermost) out += '\n';
        }
        break;
      case Md::Item:
        if (e.enter) {
          if (!out.empty() && out.back() != '\n') out += '\n';
          for (size_t i = 1; i < lists.size(); ++i) out += "  ";
          out += (!lists.empty() && lists.back()) ? "+ " : "- ";
        } else if (out.empty() || out.back() != '\n') {
          out += '\n';
        }
        break;
      case Md::Table:
        if (e.enter) {
          columns = e.columns;
          cells.clear();
        } else {
          out += "#table(\n  columns: " + std::to_string(columns < 1 ? 1 : columns) + ",\n";
          for (const auto& c : cells) {
            out += "  [";
            out += trim(c);
            out += "],\n";
          }
          out += ")\n\n";
          cells.clear();
        }
        break;
      case Md::TableCell:
        if (e.enter) {
          cell.emplace();
        } else if (cell) {
          cells.push_back(std::move(*cell));
          cell.reset();
        }
        break;
      case Md::TableHead:
      case Md::TableRow:
        break;
      case Md::Emphasis:
        target() += "_";
        break;
      case Md::Strong:
        target() += "*";
        break;
      case Md::Strike:
        target() += e.enter ? "#strike[" : "]";
        break;
      case Md::Link:
        target() += e.enter ? "#link(" + typst_string(e.url) + ")[" : "]";
        break;
      case Md::Image:
        if (e.enter) target() += "#image(" + typst_string(e.url) + ")";
        in_image = e.enter;
        break;
      case Md::Text: {
        if (in_code) {
          code += e.text;
          break;
        }
        if (in_image) break;
        std::string t = esc(e.text);
        std::string& to = target();
        if (at_line_start(to)) guard_line_start(t);
        to += t;
        break;
      }
      case Md::Code:
        target() += "#raw(" + typst_string(e.text) + ")";
        break;
      case Md::SoftBreak:
        target() += " ";
        break;
      case Md::HardBreak:
        target() += "\\\n";
        break;
      case Md::Rule:
        target() += "#line(length: 100%)\n\n";
        break;
      case Md::Html:
        break;
    }
  });

  while (!out.empty() && is_space(out.back())) out.pop_back();
  out += '\n';
  return out;
}

std::string_view preset(std::string_view id) {
  if (id == "academic") return kAcademic;
  if (id == "minimal") return kMinimal;
  if (id == "business-report") return kBusinessReport;
  if (id == "modern-sans") return kModernSans;
  return kSerifClassic;
}

std::string title_block(std::string_view text) {
  auto fm = convention::parse_frontmatter(text);
  if (!fm) return "";
  auto title = fm->get("title");
  if (!title) return "";
  std::string author_line;
  if (auto author = fm->get("author")) author_line = "\\\n#text(size: 12pt)[" + esc(*author) + "]";
  return "#align(center)[#text(size: 22pt, weight: \"bold\")[" + esc(*title) + "]" + author_line + "]\n#v(1em)\n";
}

std::string typst_source(std::string_view text, std::string_view template_id) {
  std::string src(preset(template_id));
  src.replace(src.find(kMarker), kMarker.size(), title_block(text));
  src += '\n';
  src += md_to_typst(strip_frontmatter(text));
  return src;
}

TypstEngine default_engine() {
  const platform::ProgramFiles own = platform::own_program_files();
  TypstEngine engine;
  engine.binary = own.binaries / "typst";
  engine.fonts = own.fonts;
  return engine;
}

namespace {

// The generated source inside the document's folder and the private
// output folder, removed when the export ends however it ends.
struct Scratch {
  stdfs::path source;
  stdfs::path dir;
  ~Scratch() {
    std::error_code ec;
    if (!source.empty()) stdfs::remove(source, ec);
    if (!dir.empty()) stdfs::remove_all(dir, ec);
  }
};

Status write_source(Scratch& s, const stdfs::path& folder, std::string_view text) {
  auto made = fs::create_temp_sibling(folder / "qvx-export", ".typ", 0600);
  if (!made) return err("Typst compile: cannot write the source: " + made.error());
  s.source = made->path;
  auto w = fs::write_all(made->fd, text);
  ::close(made->fd);
  if (!w) return err("Typst compile: cannot write the source: " + w.error());
  return {};
}

Status make_private_dir(Scratch& s) {
  auto made = fs::make_temp_dir("qvx-export-");
  if (!made) return err("Typst compile: no temporary folder: " + made.error());
  s.dir = std::move(*made);
  // No directories: typst sees no system font, only --font-path.
  return fs::write_in_place(s.dir / "fonts.conf",
                            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                            "<fontconfig></fontconfig>\n");
}

std::string trimmed(std::string s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

Result<std::string> export_pdf(std::string_view text, std::string_view template_id, const stdfs::path& doc_folder) {
  return export_pdf(text, template_id, doc_folder, default_engine());
}

Result<std::string> export_pdf(std::string_view text, std::string_view template_id, const stdfs::path& doc_folder,
                               const TypstEngine& engine) {
  const std::string source = typst_source(text, template_id);
  Scratch scratch;
  QVX_TRY(make_private_dir(scratch));
  QVX_TRY(write_source(scratch, doc_folder, source));
  const stdfs::path pdf = scratch.dir / "out.pdf";

  process::Spec spec;
  spec.argv = {engine.binary.string(), "compile",   "--root", doc_folder.string(), "--font-path",
               engine.fonts.string(),  "--diagnostic-format", "short", scratch.source.string(), pdf.string()};
  auto env = process::current_env();
  env["FONTCONFIG_FILE"] = (scratch.dir / "fonts.conf").string();
  env.erase("TYPST_FONT_PATHS");
  env.erase("TYPST_ROOT");
  spec.env = std::move(env);
  spec.cwd = doc_folder.string();
  spec.timeout_ms = engine.timeout_ms;
  auto run = process::run(spec);
  if (!run) return err("Typst compile: " + run.error());
  if (run->timed_out) {
    const int ms = engine.timeout_ms;
    return err("Typst compile: timed out after " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
  }
  if (!run->success()) {
    std::string why = trimmed(run->err.empty() ? run->out : run->err);
    if (run->signal != 0) why += (why.empty() ? "" : "\n") + std::string("killed by signal ") + std::to_string(run->signal);
    return err("Typst compile: " + why);
  }
  auto bytes = fs::read_file(pdf);
  if (!bytes || bytes->empty()) return err("Typst pdf: " + trimmed(run->out + run->err));
  return std::move(*bytes);
}

}  // namespace qvx::export_
