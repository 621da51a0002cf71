#include "util/http.h"

#include <gtest/gtest.h>

namespace qvx {

TEST(HttpServerBase, TrailingSlashesGoAndNothingElse) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://portal.example", "https://portal.example"},
      {"https://portal.example/", "https://portal.example"},
      {"https://portal.example///", "https://portal.example"},
      {"https://portal.example/team/", "https://portal.example/team"},
      {"https://portal.example/?q=/", "https://portal.example/?q="},
      {" https://portal.example/ ", " https://portal.example/ "},  // white space is the caller's
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::server_base(c.in), c.want) << c.in;
}

}  // namespace qvx
