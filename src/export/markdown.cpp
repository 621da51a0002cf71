#include "export/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>

namespace qvx::export_ {

namespace {

struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

std::unique_ptr<cmark_node, NodeFree> parse(std::string_view markdown) {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (const char* name : {"table", "strikethrough"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  return std::unique_ptr<cmark_node, NodeFree>(cmark_parser_finish(parser.get()));
}

std::string_view sv(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A tight list's items hold their text directly, without paragraphs.
bool in_tight_item(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_type(list) == CMARK_NODE_LIST && cmark_node_get_list_tight(list);
}

}  // namespace

void walk_markdown(std::string_view markdown, const std::function<void(const MdEvent&)>& fn) {
  auto doc = parse(markdown);
  if (!doc) return;
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(doc.get()));

  std::string text;  // adjacent text nodes, sent as one event before anything else
  bool has_text = false;
  auto flush = [&] {
    if (!has_text) return;
    MdEvent e{Md::Text};
    e.text = text;
    fn(e);
    text.clear();
    has_text = false;
  };
  auto send = [&](MdEvent e) {
    flush();
    fn(e);
  };

  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const bool enter = ev == CMARK_EVENT_ENTER;
    MdEvent e{Md::Paragraph, enter};
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT:
        continue;
      case CMARK_NODE_TEXT:
        text += sv(cmark_node_get_literal(node));
        has_text = true;
        continue;
      case CMARK_NODE_PARAGRAPH:
        if (in_tight_item(node)) continue;
        e.kind = Md::Paragraph;
        break;
      case CMARK_NODE_HEADING:
        e.kind = Md::Heading;
        e.level = cmark_node_get_heading_level(node);
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        e.kind = Md::BlockQuote;
        break;
      case CMARK_NODE_LIST:
        e.kind = Md::List;
        e.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        break;
      case CMARK_NODE_ITEM:
        e.kind = Md::Item;
        break;
      case CMARK_NODE_CODE_BLOCK: {
        MdEvent start{Md::CodeBlock, true};
        start.text = sv(cmark_node_get_literal(node));
        start.info = sv(cmark_node_get_fence_info(node));
        send(start);
        MdEvent body{Md::Text};
        body.text = start.text;
        send(body);
        send(MdEvent{Md::CodeBlock, false});
        continue;
      }
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
        e.kind = Md::Html;
        e.text = sv(cmark_node_get_literal(node));
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        e.kind = Md::Rule;
        break;
      case CMARK_NODE_CODE:
        e.kind = Md::Code;
        e.text = sv(cmark_node_get_literal(node));
        break;
      case CMARK_NODE_SOFTBREAK:
        e.kind = Md::SoftBreak;
        break;
      case CMARK_NODE_LINEBREAK:
        e.kind = Md::HardBreak;
        break;
      case CMARK_NODE_EMPH:
        e.kind = Md::Emphasis;
        break;
      case CMARK_NODE_STRONG:
        e.kind = Md::Strong;
        break;
      case CMARK_NODE_LINK:
        e.kind = Md::Link;
        e.url = sv(cmark_node_get_url(node));
        break;
      case CMARK_NODE_IMAGE:
        e.kind = Md::Image;
        e.url = sv(cmark_node_get_url(node));
        break;
      default: {
        // The extensions' nodes are known by their type names.
        const std::string_view type = sv(cmark_node_get_type_string(node));
        if (type == "table") {
          e.kind = Md::Table;
          e.columns = cmark_gfm_extensions_get_table_columns(node);
        } else if (type == "table_row" || type == "table_header") {
          e.kind = cmark_gfm_extensions_get_table_row_is_header(node) ? Md::TableHead : Md::TableRow;
        } else if (type == "table_cell") {
          e.kind = Md::TableCell;
        } else if (type == "strikethrough") {
          e.kind = Md::Strike;
        } else {
          continue;  // footnotes and the like are not switched on
        }
      }
    }
    send(e);
  }
  flush();
}

}  // namespace qvx::export_
