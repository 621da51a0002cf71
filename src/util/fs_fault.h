// The writer's fault seam: lets a test stand in for the disk at each system
// call write_atomic and create_new make, so a full disk, an input/output
// error, a read-only file system or a kill can be put at any one of them.
// The program never sets it; unset, the writer makes its calls as usual and
// pays one relaxed load per call.
#pragma once

#include <cstddef>

namespace qvx::fs {

// The calls in the order the writer makes them: the temporary's creation
// (open), its writes (one or more), fsync, close, the rename over the
// target, and the fsync of the folder.
enum class WriteCall { open, write, fsync, close, rename, fsync_folder };

// Asked just before each call. Answers 0 to let the call run, or an errno
// that the call then fails with, untried. For `write`, `*len` is the count
// about to be written and may be lowered to make the write a short one (the
// writer then writes the rest with a further call, as after any short write).
// `len` is null for the other calls.
using WriteFaultHook = int (*)(WriteCall call, size_t* len);

// Sets (or, with nullptr, clears) the hook for every thread of the process.
void set_write_fault_hook(WriteFaultHook hook);

}  // namespace qvx::fs
