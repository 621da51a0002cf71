#include "support/tree.h"

namespace qvx::testing {

const char* source_dir() { return QVX_SOURCE_DIR; }
const char* binary_dir() { return QVX_BINARY_DIR; }

}  // namespace qvx::testing
