#include "convention/slug.h"

#include <gtest/gtest.h>

#include <string>

namespace qvx {
namespace {

// The two rules side by side on the texts where they part.
TEST(SlugRules, FileAndFactSlugsPartOnJoinersLowerCasingTheCutAndEmptyTexts) {
  struct Case {
    std::string in, file, fact;
  } cases[] = {
      {"Łódź 2024", "lodz-2024", "lodz-2024"},
      {"ZAŻÓŁĆ gęślą", "zazolc-gesla", "zazolc-gesla"},
      {"snake_case and-dash", "snake_case-and-dash", "snake-case-and-dash"},
      {"İstanbul", "i\u0307stanbul", "i-stanbul"},
      {"!!! ...", "task", ""},
      {"", "task", ""},
      {std::string(59, 'a') + " bc", std::string(59, 'a') + "-bc", std::string(59, 'a') + "-"},
      {std::string(79, 'a') + " bc", std::string(79, 'a'), std::string(60, 'a')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slug(c.in, kFileSlug), c.file) << c.in;
    EXPECT_EQ(slugify(c.in), c.file) << c.in;
    EXPECT_EQ(slug(c.in, kFactSlug), c.fact) << c.in;
  }
  // A shorter cap with the cut trimmed and a fallback of the caller's.
  const SlugRule short_rule{5, false, true, true, "x"};
  EXPECT_EQ(slug("abcd efg", short_rule), "abcd");
  EXPECT_EQ(slug("???", short_rule), "x");
}

}  // namespace
}  // namespace qvx
