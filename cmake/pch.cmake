# Precompiled headers for the two large targets (the back end and the test
# program). Most of a source's compile time went into parsing the same
# JSON, test and standard headers again for every file; only outside headers
# are listed, so editing one of ours never rebuilds the precompiled one.
set(QVX_PCH_HEADERS
  <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <string_view> <thread> <utility> <vector> <nlohmann/json.hpp>)

# qvx_precompile(target [extra headers...]): C++ sources of the target
# include the listed headers first.
function(qvx_precompile target)
  foreach(header IN LISTS QVX_PCH_HEADERS ARGN)
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
endfunction()
