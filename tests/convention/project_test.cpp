/*
 * Writes `_project.md` files into a temporary directory and checks what read_project takes from
 * their front matter. One well-formed file is checked field by field; then a table rewrites the
 * same project file row by row and compares whether a record comes back and whether it counts as
 * shared and curated.
 */
#include "convention/project.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

TEST(ProjectRecord, ReadsTheBindingKeysOfTheProjectFile) {
  TempDir t;
  EXPECT_EQ(convention::project_md(t.path() / "acme"), t.path() / "acme" / "_project.md");
  EXPECT_FALSE(convention::read_project(t.path() / "missing"));

  // The bare 7 and the quoted "42" must both arrive as plain strings, and the spaces around `on`
  // must not stop curated().
  Harness::write(convention::project_md(t.path() / "acme"),
                 "---\nstatus: active\nsharing: team\nteam_id: 7\ncloud_id: \"42\"\ncuration:  on \n---\n\nOpis\n");
  auto r = convention::read_project(t.path() / "acme");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "active");
  EXPECT_EQ(r->team_id, "7");
  EXPECT_EQ(r->cloud_id, "42");
  EXPECT_TRUE(r->shared());
  EXPECT_TRUE(r->curated());

  struct Case {
    const char* what;
    std::string text;
    bool read, shared, curated;
  } cases[] = {
      {"no front matter", "sharing: team\ncuration: on\n", false, false, false},
      {"not UTF-8", "---\nsharing: team\ncuration: on\n---\n\xff\n", false, false, false},
      {"other words", "---\nsharing: Team\ncuration: On\n---\n", true, false, false},
      {"lists are no scalars", "---\nsharing: [team]\ncuration:\n- on\n---\n", true, false, false},
      {"CR LF", "---\r\nsharing: team\r\ncuration: on\r\n---\r\n", true, true, true},
  };
  for (const Case& c : cases) {
    Harness::write(convention::project_md(t.path() / "p"), c.text);
    auto got = convention::read_project(t.path() / "p");
    EXPECT_EQ(got.has_value(), c.read) << c.what;
    // `got &&` makes a missing record count as false, so an unreadable file never dereferences an
    // empty optional.
    EXPECT_EQ(got && got->shared(), c.shared) << c.what;
    EXPECT_EQ(got && got->curated(), c.curated) << c.what;
  }
}

}  // namespace
}  // namespace qvx
