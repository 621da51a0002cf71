#include <gtest/gtest.h>

#include "platform/fakes.h"
#include "platform/uri_list.h"

namespace qvx {

namespace stdfs = std::filesystem;
using Paths = std::vector<std::string>;

TEST(UriList, LocalFilesDecodedOthersLeftOut) {
  struct Case {
    const char* list;
    Paths want;
  } cases[] = {
      // What file managers send: CRLF lines, escapes for blanks and UTF-8.
      {"file:///home/ola/my%20notes.md\r\nfile:///home/ola/%C5%BC%C3%B3%C5%82w.txt\r\n",
       {"/home/ola/my notes.md", "/home/ola/żółw.txt"}},
      {"file://localhost/tmp/a.pdf\nFILE:///tmp/b.pdf", {"/tmp/a.pdf", "/tmp/b.pdf"}},
      {"file:/tmp/short.md", {"/tmp/short.md"}},
      // Comments, web links, other machines' files and empty lines.
      {"# dragged from a browser\r\nhttps://example.com/x.md\r\n\r\nfile://nas/share/x.md\r\nfile:///ok.md\r\n",
       {"/ok.md"}},
      // A literal "%" must come escaped; a broken escape or a NUL is no path.
      {"file:///a%2", {}},
      {"file:///a%zz.md", {}},
      {"file:///a%00b", {}},
      {"file:///100%25.md", {"/100%.md"}},
      // An escaped "#" is part of the name; a bare one starts a fragment.
      {"file:///tmp/%23draft.md\nfile:///tmp/x.md#part", {"/tmp/#draft.md", "/tmp/x.md"}},
      {"file:relative/x.md\nfile://", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::file_paths_of_uri_list(c.list), c.want) << c.list;
}

TEST(FakeDialogs, OpenFilesAnswersWhatTheTestSet) {
  platform::FakeDialogs d;
  std::vector<std::vector<stdfs::path>> got;
  auto ask = [&] { d.open_files([&](std::vector<stdfs::path> p) { got.push_back(std::move(p)); }); };
  ask();  // nothing set: a cancel
  d.answer_files({"/w/a.md", "/w/b c.md"});
  ask();
  d.vanish();
  ask();  // dropped unanswered
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].empty());
  EXPECT_EQ(got[1], (std::vector<stdfs::path>{"/w/a.md", "/w/b c.md"}));
}

}  // namespace qvx
