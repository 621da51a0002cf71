#include "convention/links.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"

namespace qvx::convention {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TempDir;

TEST(ConventionLinks, StripWikilink) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"  [[ Plan ]]  ", "Plan"},   {"[[Plan]", "[[Plan]"},        {" [[Plan ", "[[Plan"},
      {"[[]]", ""},                 {"[[Plan|the plan]]", "Plan|the plan"}, {"Plan", "Plan"},
      {"[[a]] [[b]]", "a]] [[b"},   {"[[x]]]", "x]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(strip_wikilink(in), want) << in;
}

std::string rel(const std::optional<stdfs::path>& p, const stdfs::path& project) {
  return p ? p->lexically_relative(project).string() : std::string("<none>");
}

TEST(ConventionLinks, ResolveLink) {
  TempDir t;
  const auto ws = t.path();
  const auto p = ws / "proj";
  for (const char* f : {"plan.md", "a.md", "inbox/A.md", "deliverables/plan.pdf", "sources/plan.md", "notes/idea.md",
                        "folder/Name.md", "folder/NAME2.md", "folder/zeta.txt", "folder/Zeta.md", "exact.txt"})
    Harness::write(p / f, "x");
  Harness::write(ws / "secret.md", "outside the project");
  Harness::write(ws / "proj2" / "x.md", "sibling project");

  const std::vector<std::pair<const char*, const char*>> cases = {
      // Paths below the project: exact, then with ".md", then by stem.
      {"folder/Name", "folder/Name.md"},
      {"folder/Name.md", "folder/Name.md"},
      {"folder/name2", "folder/NAME2.md"},
      {"folder/zeta", "folder/Zeta.md"},  // same stem: byte order puts "Z" first
      {"  notes/idea  ", "notes/idea.md"},
      {"nowhere/x", "<none>"},
      {"folder/..", "<none>"},
      {"./exact.txt", "exact.txt"},
      {"notes/../plan.md", "plan.md"},  // stays inside: allowed
      // Leaving the project names nothing, even when the file exists.
      {"../secret", "<none>"},
      {"../secret.md", "<none>"},
      {"notes/../../secret.md", "<none>"},
      {"../proj2/x", "<none>"},
      {"/etc/hostname", "<none>"},
      // Bare names: deliverables first, then the folder and inbox, notes, sources.
      {"plan", "deliverables/plan.pdf"},
      {"PLAN", "deliverables/plan.pdf"},
      {"plan.md", "plan.md"},  // the whole name matches the folder's plan.md and the source's
      {"a", "inbox/A.md"},     // both rank 1: "A.md" sorts before "a.md"
      {"idea", "notes/idea.md"},
      {"secret", "<none>"},
      {"", "<none>"},
      // Alias and heading parts are not interpreted.
      {"plan|The plan", "<none>"},
      {"plan#Goals", "<none>"},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(rel(resolve_link(p, target), p), want) << target;

  stdfs::remove(p / "deliverables" / "plan.pdf");
  EXPECT_EQ(rel(resolve_link(p, "plan"), p), "plan.md");
  stdfs::remove(p / "plan.md");
  EXPECT_EQ(rel(resolve_link(p, "plan"), p), "sources/plan.md");
}

TEST(ConventionLinks, IndexKeys) {
  TempDir t;
  Harness::write(t.path() / "a.md", "see [[ Plan.MD ]] and [[plan.md.md]] and [[]] and [[  ]] then [[plan]] [[open");
  Harness::write(t.path() / "b.md", "[[Notes/Plan]] [[x|alias]]");
  Harness::write(t.path() / "c.txt", "[[plan]]");  // not Markdown
  wikilink_index idx(t.path());
  const std::string a = (t.path() / "a.md").string(), b = (t.path() / "b.md").string();
  EXPECT_EQ(idx.keys.size(), 3u);
  EXPECT_EQ(idx.keys["plan"], (std::vector<std::string>{a, a, a}));  // once per link
  EXPECT_EQ(idx.keys["notes/plan"], (std::vector<std::string>{b}));
  EXPECT_EQ(idx.keys["x|alias"], (std::vector<std::string>{b}));

  EXPECT_TRUE(wikilink_index(t.path() / "missing").keys.empty());
}

TEST(ConventionLinks, BacklinksOfAProject) {
  TempDir t;
  const auto ws = t.path();
  const auto plan = ws / "p" / "plan.md";
  Harness::write(ws / "p" / "_project.md", "---\nstatus: active\n---\nSee [[Plan]].\n");
  Harness::write(plan, "I am [[plan]].\n");  // links to itself
  Harness::write(ws / "p" / "notes" / "n.md", "[[Plan]] and again [[plan.md]]\n");
  Harness::write(ws / "old" / "_project.md", "---\nstatus: archived\n---\n");
  Harness::write(ws / "old" / "o.md", "[[PLAN]]\n");  // archived projects still count
  Harness::write(ws / "q" / "path.md", "[[p/plan]]\n");  // not a bare name
  Harness::write(ws / ".hidden" / "h.md", "[[plan]]\n");
  Harness::write(ws / "x" / "node_modules" / "m.md", "[[plan]]\n");
  Harness::write(ws / "_archive" / "z.md", "[[plan]]\n");
  stdfs::create_directory_symlink(ws, ws / "p" / "loop");  // the index walk ends

  wikilink_index idx(ws);
  EXPECT_EQ(backlinks(idx, plan.string()),
            (std::vector<std::string>{(ws / "old" / "o.md").string(), (ws / "p" / "_project.md").string(),
                                      (ws / "p" / "notes" / "n.md").string()}));
  // Any file with that stem, in any folder, gets the same links.
  EXPECT_EQ(backlinks(idx, (ws / "elsewhere" / "Plan.pdf").string()).size(), 4u);
  EXPECT_TRUE(backlinks(idx, (ws / "p" / "nobody.md").string()).empty());
  EXPECT_TRUE(backlinks(idx, "").empty());
}

TEST(ConventionLinks, BacktickSpans) {
  const std::string line = "- [ ] Call the client `@anna` `due: 2025-03-01` later";
  EXPECT_EQ(extract_backtick(line, "due:"), "2025-03-01");
  EXPECT_EQ(extract_backtick(line, "@"), "anna");
  EXPECT_EQ(extract_backtick(line, "!!"), std::nullopt);
  EXPECT_EQ(extract_backtick("text `!!` more", "!!"), "");
  EXPECT_EQ(extract_backtick("a `due:  soon", "due:"), "soon");  // unclosed at the end
  EXPECT_EQ(extract_backtick("due: outside `x`", "due:"), std::nullopt);
  EXPECT_EQ(extract_backtick("`@a` `@b`", "@"), "a");  // the first span wins

  EXPECT_EQ(all_backtick_tokens(line), (std::vector<std::string>{"@anna", "due: 2025-03-01"}));
  EXPECT_EQ(all_backtick_tokens("` a ` x `b"), (std::vector<std::string>{" a ", "b"}));
  EXPECT_EQ(all_backtick_tokens("a``b"), (std::vector<std::string>{""}));
  EXPECT_TRUE(all_backtick_tokens("no spans").empty());
}

}  // namespace
}  // namespace qvx::convention
