// Apart from pages.cpp so that it links without the compiled-in pages.
#include "pages.h"

namespace qvx::pages {

std::string content_security_policy(std::string_view html) {
  // Only the head is searched: a policy is honoured there alone.
  const size_t head_end = html.find("</head>");
  const std::string_view head = html.substr(0, head_end);
  const std::string_view marker = "http-equiv=\"Content-Security-Policy\"";
  size_t at = head.find(marker);
  if (at == std::string_view::npos) return std::string(kDefaultPolicy);
  const size_t tag_end = head.find('>', at);
  const size_t content = head.find("content=\"", at);
  if (content == std::string_view::npos || content > tag_end) return std::string(kDefaultPolicy);
  const size_t start = content + 9;
  const size_t end = head.find('"', start);
  if (end == std::string_view::npos || end > tag_end) return std::string(kDefaultPolicy);
  return std::string(head.substr(start, end - start));
}

}  // namespace qvx::pages
