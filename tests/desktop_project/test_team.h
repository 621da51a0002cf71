// The team the desktop-project tests sign in to.
#pragma once

#include <cstdint>

namespace qvx::desktop_project {

inline constexpr int64_t kTeam = 5;

}  // namespace qvx::desktop_project
