# Embeds files into the program as string literals. qvx_embed(TARGET name
# FILES f1 f2 ... SYMBOLS s1 s2 ...) generates one source with
#   extern const char s1[]; extern const unsigned long s1_size;
# for each file, built by the small host tool tools/embed.cpp.
add_executable(qvx_embed_tool ${CMAKE_SOURCE_DIR}/cmake/embed_tool.cpp)

function(qvx_embed target)
  cmake_parse_arguments(E "" "" "FILES;SYMBOLS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/embedded/${target}.cpp)
  set(args)
  foreach(f s IN ZIP_LISTS E_FILES E_SYMBOLS)
    list(APPEND args ${s} ${f})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/embedded
    COMMAND qvx_embed_tool ${out} ${args}
    DEPENDS qvx_embed_tool ${E_FILES}
    COMMENT "Embedding ${target}")
  add_library(${target} STATIC ${out})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
