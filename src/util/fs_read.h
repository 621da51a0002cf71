// Opening files that someone else may have put in place. A reader of such a
// file must never wait on it: open() of a FIFO without a writer, or of some
// devices, blocks for ever. Every reader of the toolkit (read_file,
// read_head, read_from, read_lines, the file hashes) opens through
// open_read; so does any module that reads a descriptor of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "util/fs.h"
#include "util/result.h"

namespace qvx::fs {

// Opens `path` for reading, following symbolic links: the open itself never
// waits, anything that is not a regular file is refused, and the descriptor
// then reads as usual (blocking). The errors: the system's sentence ("Is a
// directory" for a folder) or "not a regular file" (a FIFO, socket or
// device). The caller closes the descriptor.
Result<int> open_read(const stdfs::path& path);

// The same check for a path handed to another program or to a library that
// opens it on its own: the file is opened as above and closed again.
Status check_regular(const stdfs::path& path);

// Hands the file's lines to `fn` one at a time, split as std::getline splits
// them (at line feeds, which are dropped; a last line without one still
// counts), until `fn` answers false or the file ends. Only what the lines
// need is read. The error when the file cannot be opened or a read fails.
Status read_lines(const stdfs::path& path, const std::function<bool(std::string& line)>& fn);

// Whether a walked entry is a regular file (through a link): the only kind
// of entry a walk hands to a reader. FIFOs, sockets and devices are neither
// files nor folders.
bool is_regular(const WalkEntry& e);

}  // namespace qvx::fs
