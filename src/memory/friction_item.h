// One environment problem the agent saw in a distilled session, as its
// reply names it; the friction log takes these as "llm" entries.
#pragma once

#include <string>

namespace qvx::memory {

// Missing keys are empty.
struct FrictionItem {
  std::string category;
  std::string description;
};

}  // namespace qvx::memory
