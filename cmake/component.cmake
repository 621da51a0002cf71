# The back end's libraries, one per node of the layer table
# (scripts/check-layers.mjs), each declared by one call
#
#   qvx_component(<target> NODES <node>... [SOURCES <file>...]
#                 [DEPENDS <component>...] [LINK <library>...] [LINK_PRIVATE <library>...])
#
# NODES are the nodes the library holds: a folder under src/ brings its .cpp
# files (less the sub-folders that are nodes of their own); a module at the
# root of src/ names its files in SOURCES (relative to src/). DEPENDS are the
# components whose headers it includes, all of its own layer or below;
# LINK and LINK_PRIVATE are outside libraries. The layer check reads these
# calls, so each keeps to plain words: no variables in NODES or DEPENDS.
#
# The archives are linked in dependency order, so a library that calls into
# one it does not depend on (a higher one) fails to link.
set(QVX_SUBNODES sync/client sync/vemble platform/gui)

function(qvx_component target)
  cmake_parse_arguments(C "" "" "NODES;SOURCES;DEPENDS;LINK;LINK_PRIVATE" ${ARGN})
  set(sources)
  foreach(node IN LISTS C_NODES)
    set(dir ${CMAKE_SOURCE_DIR}/src/${node})
    if(IS_DIRECTORY ${dir})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
      foreach(sub IN LISTS QVX_SUBNODES)
        if(NOT sub STREQUAL node AND sub MATCHES "^${node}/")
          list(FILTER found EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${sub}/")
        endif()
      endforeach()
      list(APPEND sources ${found})
    endif()
  endforeach()
  foreach(source IN LISTS C_SOURCES)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/src/${source})
  endforeach()
  if(NOT sources)
    # Headers only.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE qvx_options ${C_DEPENDS} ${C_LINK})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  qvx_precompile_shared(${target})
  target_link_libraries(${target} PUBLIC qvx_options ${C_DEPENDS} ${C_LINK})
  if(C_LINK_PRIVATE)
    target_link_libraries(${target} PRIVATE ${C_LINK_PRIVATE})
  endif()
endfunction()
