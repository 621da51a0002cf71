// The back end's event names and the pages' (ui/src/events.ts) are one table:
// a name added, removed or misspelt on one side fails here.
#include "event_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/tree.h"

namespace qvx {
namespace {

// The quoted strings of the array constant `name` in the pages' module.
std::set<std::string> page_array(const std::string& text, const std::string& name) {
  std::smatch m;
  const std::regex array("export const " + name + R"( = \[([^\]]*)\] as const;)");
  if (!std::regex_search(text, m, array)) return {};
  std::set<std::string> out;
  const std::string body = m[1];
  const std::regex quoted(R"('([^']*)')");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), quoted); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

TEST(EventNames, TheBackEndAndThePagesNameTheSameEvents) {
  std::ifstream in(std::string(qvx::testing::source_dir()) + "/ui/src/events.ts");
  ASSERT_TRUE(in) << "ui/src/events.ts is missing";
  std::stringstream text;
  text << in.rdbuf();

  const std::set<std::string> names(std::begin(event_names::kAll), std::end(event_names::kAll));
  EXPECT_EQ(names.size(), std::size(event_names::kAll)) << "a name appears twice";
  EXPECT_EQ(page_array(text.str(), "EVENT_NAMES"), names);

  const std::set<std::string> prefixes(std::begin(event_names::kSessionPrefixes), std::end(event_names::kSessionPrefixes));
  EXPECT_EQ(page_array(text.str(), "SESSION_EVENT_PREFIXES"), prefixes);
}

}  // namespace
}  // namespace qvx
