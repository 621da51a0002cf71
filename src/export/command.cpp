/*
 * Exports one document in two stages. The calling thread loads the settings, works out the output
 * path, confines both paths to the workspace and reads the text; conversion and writing then run
 * on the blocking pool. No conversion starts until the paths and the encoding have passed.
 */
#include "export/command.h"

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "export/docx.h"
#include "export/pdf.h"
#include "workspace/files.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::export_ {

namespace stdfs = std::filesystem;

stdfs::path output_path(const stdfs::path& doc, const stdfs::path& root, const std::string& format) {
  const stdfs::path folder = doc.has_parent_path() ? doc.parent_path() : root;
  // The stem loses only the last extension and the new one is appended as text, so "plan.v2.md"
  // exports as "plan.v2.docx".
  std::string stem = doc.has_stem() ? fs::lossy(doc.stem()) : "export";
  if (stem.empty()) stem = "export";
  const stdfs::path deliverables = folder / "deliverables";
  const stdfs::path out_folder = fs::is_dir(deliverables) ? deliverables : folder;
  return out_folder / (stem + (format == "pdf" ? ".pdf" : ".docx"));
}

Result<ordered_json> export_document(AppState& app, const CommandArgs& args) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  const stdfs::path doc = args.text("filePath");
  const std::string format = args.text("format");
  const std::string template_id = args.text("templateId");

  // Lexically inside, and not led outside by a symbolic link on the way.
  if (!fs::confined(root, doc)) return err("outside_workspace");
  const stdfs::path doc_folder = doc.has_parent_path() ? doc.parent_path() : root;
  const stdfs::path out = output_path(doc, root, format);
  // The output needs its own check: `deliverables` may be a symbolic link that leads outside
  // although the document itself is inside.
  if (!fs::confined(root, out)) return err("outside_workspace");

  auto text = fs::read_file(doc);
  if (!text) return err(text.error());
  if (!text::is_valid_utf8(*text)) return err(files::kInvalidUtf8);

  // The lambda borrows the locals by reference, so they must outlive its run; its result is what
  // this call returns.
  return on_blocking_pool(app, "export_document", [&]() -> Result<ordered_json> {
    std::error_code ec;
    stdfs::create_directories(out.parent_path(), ec);
    if (ec) return err(errno_text(ec));
    if (format == "docx") {
      QVX_TRY(export_docx_to(doc, *text, template_id, out));
    } else if (format == "pdf") {
      auto pdf = export_pdf(*text, template_id, doc_folder);
      if (!pdf) return err(pdf.error());
      // Whole or not at all: an earlier export stays until the new one is complete.
      QVX_TRY(fs::write_atomic(out, *pdf));
    } else {
      return err("unknown_format");
    }
    return ordered_json(fs::lossy(out));
  });
}

}  // namespace qvx::export_
