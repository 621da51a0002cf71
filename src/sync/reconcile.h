// Which files of a collection folder are card files, and the removal of
// those whose card the server no longer has.
//
// A card file is a regular file (a symbolic link counts by its target)
// whose name, read as UTF-8 with invalid bytes replaced, does not begin
// with ".", is not "_index.md", is at least 3 bytes long and ends with
// ".md". Its stem (the name less one ".md") is the sanitized id of its
// card. Sub-folders (`sources/`, `.obsidian/`) are never entered, and
// nothing else in the folder is ever touched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace qvx::sync::reconcile {

// The name part of the rule (the entry must also be a regular file).
bool is_card_file_name(std::string_view name);

// The card files in `dir`; 0 when it cannot be listed.
size_t count_card_files(const std::filesystem::path& dir);

// Deletes every card file whose stem is not in `expected`, in listing
// order, and answers the names it removed. The first listing or deletion
// failure ends it with the file system's error text; files removed before
// it stay removed.
Result<std::vector<std::string>> reconcile_directory(const std::filesystem::path& dir,
                                                     const std::set<std::string>& expected);

}  // namespace qvx::sync::reconcile
