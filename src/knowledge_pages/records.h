// The portal pages of a knowledge collection as the desktop pages call
// answers them, and the local index the pages step keeps of them.
//
// Reading follows util/wire.h: unknown keys are ignored, a missing required
// key or a value of the wrong type makes the whole answer unreadable (so a
// half-understood answer never reaches the pages folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::knowledge_pages {

struct PageCardRef {
  std::string knowledge_id;  // required
  std::string title;
  std::string type;          // carried into the index unchanged
};

struct PageParagraph {
  uint32_t index = 0;   // required; pages are written in ascending index
  std::string anchor;   // required; page feedback names a paragraph by index and anchor
  std::optional<std::string> heading;
  std::string text;
  bool linking = false;
  std::vector<PageCardRef> cards;
};

struct PageVersionInfo {
  uint32_t number = 0;  // required inside a version object
  std::optional<std::string> accepted_at;
  std::optional<std::string> accepted_by;
};

struct DesktopPage {
  int64_t id = 0;       // required
  uint32_t number = 0;  // required
  std::string title;    // required
  std::string slug;
  std::string state;    // "stale" or anything else (current)
  PageVersionInfo version;  // a missing version is number 0 without dates; null is refused
  std::vector<PageParagraph> paragraphs;
  std::string markdown;     // the whole page, used only when there are no paragraphs
  std::optional<std::string> file;  // in the local index: the page file's name
};

struct PageCollection {
  uint32_t id = 0;  // required
  std::string name;
};

struct PagesResponse {
  PageCollection collection;       // required
  std::vector<DesktopPage> pages;  // in the server's order
};

// `.collection-{id}.json` in the pages folder.
struct LocalPages {
  uint32_t collection_id = 0;  // required
  std::string collection_name;
  std::optional<int64_t> team_id;
  uint64_t fetched_at = 0;  // Unix seconds: when the pages step that wrote it started
  std::vector<DesktopPage> pages;  // each with `file` set
};

Result<PagesResponse> read_pages_response(std::string_view body);
Result<LocalPages> read_local_pages(std::string_view body);

// Keys in the order of the records above; absent optional values as null,
// except `markdown` (left out when empty) and `file` (left out when absent).
ordered_json to_json(const PageCardRef& c);
ordered_json to_json(const PageParagraph& p);
ordered_json to_json(const PageVersionInfo& v);
ordered_json to_json(const DesktopPage& p);
ordered_json to_json(const LocalPages& l);

}  // namespace qvx::knowledge_pages
