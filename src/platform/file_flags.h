// File flags the desktop platform keeps beside a file's content.
#pragma once

#include <filesystem>

namespace qvx::platform {

// Whether the file's content has been evicted to a cloud store and lives
// only as a placeholder ("dataless"); reading it would block on a download
// or fail. Linux has no such flag: always false here. Code that must act on
// it takes the test as a parameter, so tests can inject one.
bool is_dataless(const std::filesystem::path& p);

}  // namespace qvx::platform
