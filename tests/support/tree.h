// Where the tests find the source tree and the build tree. The two paths are
// compiled into one object of the support library, not into every test's
// flags, so a test object is the same in every checkout and the compiler
// cache serves it to all of them.
#pragma once

namespace qvx::testing {

const char* source_dir();
const char* binary_dir();

}  // namespace qvx::testing
