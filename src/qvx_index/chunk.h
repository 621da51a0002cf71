// Cutting extracted text into chunks for the knowledge index. Chunks follow
// the document's headings; a long section is cut into overlapping windows so
// no chunk is larger than the embedder and the full-text ranking handle well.
// All offsets are UTF-8 byte offsets into the text given, on character
// boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::qvx_index {

// A section up to this many bytes is one chunk; longer ones are windowed.
inline constexpr size_t kChunkMaxBytes = 4000;
// How far each next window of a long section reaches back into the previous.
inline constexpr size_t kChunkOverlapBytes = 600;

struct Chunk {
  std::string heading;  // nearest heading above, any level; "" before the first
  std::string section;  // nearest level-1 heading above; "" before the first
  std::string text;     // the window's text, trimmed; never empty
  uint64_t ord = 0;     // 0-based among the kept chunks of the file
  uint64_t char_start = 0;  // byte offset of the window (before trimming)
  uint64_t char_end = 0;    // exclusive byte offset of the window
};

// Chunks of `text` in document order. Never fails; an empty or all-blank
// text gives no chunks. The heading line (with its '#') stays in the text of
// the section it opens.
std::vector<Chunk> chunk_text(std::string_view text);

// `text` split at every run of Unicode white space, empty pieces dropped,
// joined with one blank. Used for chunk identity and as embedding input.
std::string normalize_chunk(std::string_view text);

}  // namespace qvx::qvx_index
