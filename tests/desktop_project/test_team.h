// The team the desktop-project tests sign in to.
#pragma once

#include <cstdint>
#include <string>

namespace qvx::desktop_project {

inline constexpr int64_t kTeam = 5;
// Where the portal serves the desktop-project endpoints.
inline const std::string kDesktop = "/api/v1/desktop/";

}  // namespace qvx::desktop_project
