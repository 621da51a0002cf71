#include "platform/file_flags.h"

namespace qvx::platform {

bool is_dataless(const std::filesystem::path&) { return false; }

}  // namespace qvx::platform
