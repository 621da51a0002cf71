#include "pages.h"

#include <gtest/gtest.h>

namespace qvx {

TEST(Pages, PolicyComesFromTheHeadElseTheStrictDefault) {
  const std::string strict(pages::kDefaultPolicy);
  const std::pair<const char*, std::string> cases[] = {
      {"<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; object-src 'none'\" />"
       "</head><body></body></html>",
       "default-src 'self'; object-src 'none'"},
      {"<html><head><title>x</title></head></html>", strict},
      // Only the head counts, and the content must belong to that tag.
      {"<html><head></head><body><meta http-equiv=\"Content-Security-Policy\" content=\"script-src *\"></body>", strict},
      {"<head><meta http-equiv=\"Content-Security-Policy\"><meta content=\"script-src *\"></head>", strict},
      {"<head><meta http-equiv=\"Content-Security-Policy\" content=\"unterminated", strict},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(pages::content_security_policy(html), want) << html;
  EXPECT_NE(strict.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(strict.find("script-src 'self';"), std::string::npos);
}

}  // namespace qvx
