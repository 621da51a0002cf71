// The pages built from ui/ (dashboard.html, editor.html, index.html,
// sidebar.html and their assets), compiled into the program. The window
// shell serves them from its URI scheme and the test host over loopback
// HTTP, both through find_page.
//
// The bytes come from the qvx_pages library (cmake/pages.cmake): a program
// that calls these functions links qvx_pages after qvx_core.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qvx::pages {

struct Page {
  std::string_view path;   // relative to the build's root: "dashboard.html", "assets/page-1a2b.js"
  std::string_view mime;   // Content-Type, with "; charset=utf-8" for texts
  std::string_view bytes;
};

// The page at `path` ("dashboard.html" or "/dashboard.html"; a query or
// fragment is ignored), or nullptr.
const Page* find_page(std::string_view path);

// Every built file, sorted by path.
std::span<const Page> all_pages();

// The Content-Type for a file name, by its extension.
std::string_view mime_type(std::string_view path);

// The content-security policy a page is served with: the one its HTML
// declares in its <meta http-equiv="Content-Security-Policy">, else the
// strict default (own scripts only, no inline script, no plug-ins).
std::string content_security_policy(std::string_view html);
inline constexpr std::string_view kDefaultPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-src 'none'";

// One embedded file as the generated table lists it.
struct EmbeddedFile {
  const char* path;
  const char* data;
  const unsigned long* size;
};

}  // namespace qvx::pages

// Defined by the generated table of the qvx_pages library.
extern const qvx::pages::EmbeddedFile qvx_embedded_pages[];
extern const unsigned long qvx_embedded_pages_count;
