# Precompiled headers and unity batches for the back end's libraries and the
# test program. Most of a source's compile time went into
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

# The back end's libraries share one precompiled header: qvx_pch builds it
# with the options every library compiles with (qvx_options, the warnings
# below), and qvx_precompile_shared(target) makes a library use that one
# instead of building its own, and compile in batches.
set(QVX_WARNINGS -Wall -Wextra -Wno-unused-parameter)
add_library(qvx_options INTERFACE)
target_include_directories(qvx_options INTERFACE ${CMAKE_SOURCE_DIR}/src)
if(QVX_TEST_PORTAL)
  target_compile_definitions(qvx_options INTERFACE QVX_TEST_PORTAL=1)
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/qvx_pch.cpp CONTENT "// The shared precompiled header's own source.\n")
add_library(qvx_pch OBJECT ${CMAKE_BINARY_DIR}/pch/qvx_pch.cpp)
target_link_libraries(qvx_pch PRIVATE qvx_options nlohmann_json::nlohmann_json)
target_compile_options(qvx_pch PRIVATE ${QVX_WARNINGS} -Wno-subobject-linkage)
foreach(header IN LISTS QVX_PCH_HEADERS)
  target_precompile_headers(qvx_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
endforeach()

function(qvx_precompile_shared target)
  target_precompile_headers(${target} REUSE_FROM qvx_pch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QVX_UNITY_BATCH})
  target_compile_options(${target} PRIVATE ${QVX_WARNINGS} -Wno-subobject-linkage)
endfunction()
