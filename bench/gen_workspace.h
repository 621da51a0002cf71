// Generated workspaces for the benchmarks: projects with the usual folders
// (sources, notes, drafts, deliverables, assets) filled with a mix of
// Markdown, PDF, image and text files, all dated one day back so a watcher
// pass sees them as settled.
#pragma once

#include <cstddef>
#include <filesystem>

namespace qvx::bench {

// Fills `dir` (created when missing) with exactly `files` files.
void generate_workspace(const std::filesystem::path& dir, size_t files);

// A workspace of `files` files under the system's temporary folder, made
// once and reused by later runs.
std::filesystem::path cached_workspace(size_t files);

}  // namespace qvx::bench
