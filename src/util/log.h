// Diagnostic lines on standard error, one per call, prefixed with the
// component tag: log_line("ingest", "…") writes "[ingest] …".
#pragma once

#include <string_view>

namespace qvx::log {

void line(std::string_view tag, std::string_view text);

}  // namespace qvx::log
