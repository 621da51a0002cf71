# Precompiled headers and unity batches for the two large targets (the back
# end and the test program). Most of a source's compile time went into
# parsing the same JSON, test and standard headers again for every file, and
# into compiling the same template instances once per file; only outside
# headers are listed, so editing one of ours never rebuilds the precompiled
# one. A batch compiles eight sources as one, so two sources of a batch
# cannot both keep a file-local name: a helper that two files need lives in
# the toolkit or a shared header, once.
set(QVX_PCH_HEADERS
  <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <string_view> <thread> <utility> <vector> <nlohmann/json.hpp>)

set(QVX_UNITY_BATCH 8 CACHE STRING "Sources compiled as one in the large targets (0: all, 1: each alone)")

# qvx_precompile(target [extra headers...]): C++ sources of the target
# include the listed headers first and are compiled in batches.
function(qvx_precompile target)
  foreach(header IN LISTS QVX_PCH_HEADERS ARGN)
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QVX_UNITY_BATCH})
  # A batch includes its sources, so a test whose fixture is file-local
  # reads to the compiler as a header's class with a file-local base.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
