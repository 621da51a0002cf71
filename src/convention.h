// The workspace's file conventions: the front-matter block that opens every
// Markdown file, and the atomic writer of _project.md.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace qvx::convention {

// --- Front matter -----------------------------------------------------------
//
// Not YAML: flat "key: value" lines, inline lists "key: [a, b]" and dash
// lists (a key with an empty value followed by "- item" lines). Anything
// nested is flattened into top-level keys.

struct Frontmatter {
  std::map<std::string, std::string> scalars;            // byte-ordered keys
  std::map<std::string, std::vector<std::string>> lists;  // independent of scalars

  // The scalar value of `key` (lists are read from `lists`).
  std::optional<std::string> get(std::string_view key) const;
};

// Where the block sits in a text, as byte offsets. The opening line is
// exactly "---" at byte 0 (LF or CR LF); the first LF followed by "---"
// after it starts the closing line, which is the whole line from there
// ("----" and "--- text" close too). The reader and both editors use this
// one detector, so they always agree on what the block is.
struct FrontmatterBlock {
  size_t body_begin = 0;   // first byte after the opening line
  size_t body_end = 0;     // the LF that ends the body; the body is [body_begin, body_end)
  size_t close_begin = 0;  // first byte of the closing line (body_end + 1)
  size_t close_end = 0;    // end of the closing line, before its LF (or the text's end)
  bool crlf = false;       // the opening line ends with CR LF
};

std::optional<FrontmatterBlock> find_frontmatter_block(std::string_view text);

// The block of `text` read into maps, or none when there is no block. A
// block without usable lines gives an empty Frontmatter.
std::optional<Frontmatter> parse_frontmatter(std::string_view text);

// Cleans one raw value: cuts an inline " #" comment, trims, drops one pair
// of double quotes and then one pair of single quotes around it, trims.
std::string strip_value(std::string_view raw);

// --- Editors ----------------------------------------------------------------
//
// Both change one key and leave every other byte as it was. Neither fails.

// Replaces the first "key:" line of the block with "key: value", or adds
// that line before the closing line. A text without a block gets a new
// block in front. Line breaks in the key or the value collapse to a space,
// so one call adds at most one line.
std::string upsert_frontmatter_scalar(std::string_view text, std::string_view key,
                                      std::string_view value);

// Drops every "key:" line of the block (item lines below it stay). A text
// without a block comes back unchanged.
std::string remove_frontmatter_key(std::string_view text, std::string_view key);

// --- _project.md ------------------------------------------------------------

// Replaces a _project.md file atomically. A path without a file name, or
// whose file name is not valid UTF-8, fails with "bad_file_path" before
// anything is written.
Status write_project_md_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace qvx::convention
