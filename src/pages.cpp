#include "pages.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace qvx::pages {

namespace {

const std::vector<Page>& table() {
  static const std::vector<Page> t = [] {
    std::vector<Page> v;
    v.reserve(qvx_embedded_pages_count);
    for (unsigned long i = 0; i < qvx_embedded_pages_count; ++i) {
      const EmbeddedFile& f = qvx_embedded_pages[i];
      v.push_back({f.path, mime_type(f.path), std::string_view(f.data, *f.size)});
    }
    std::sort(v.begin(), v.end(), [](const Page& a, const Page& b) { return a.path < b.path; });
    return v;
  }();
  return t;
}

}  // namespace

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

const Page* find_page(std::string_view path) {
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return nullptr;
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), path, [](const Page& p, std::string_view x) { return p.path < x; });
  return it != t.end() && it->path == path ? &*it : nullptr;
}

std::span<const Page> all_pages() { return table(); }
}  // namespace qvx::pages
