# The pages: `npm run build` in ui/ (Vite) and every built file compiled
# into the qvx_pages library as string literals, listed in a table that
# src/pages.cpp looks paths up in. Programs that serve the pages link
# qvx_pages after qvx_shell.
#
# Each build tree builds into its own ${CMAKE_BINARY_DIR}/pages/, so two
# trees never race on one output folder (a plain `npm run build` by hand
# writes ui/dist/).
#
# This file is also the script that writes the table once the build has
# run (the file names carry content hashes, so they are known only then):
#   cmake -DDIST=dir -DDATA=out.cpp -DINDEX=out.cpp -DTOOL=embed_tool -P pages.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE files RELATIVE ${DIST} LIST_DIRECTORIES false ${DIST}/*)
  list(SORT files)
  if(NOT files)
    message(FATAL_ERROR "no built pages in ${DIST}")
  endif()
  set(pairs)
  set(decls "")
  set(rows "")
  set(i 0)
  foreach(f IN LISTS files)
    if(NOT f MATCHES "^[A-Za-z0-9._/-]+$")
      message(FATAL_ERROR "built page with an unexpected name: ${f}")
    endif()
    list(APPEND pairs qvx_page_${i} ${DIST}/${f})
    string(APPEND decls "extern const char qvx_page_${i}[];\nextern const unsigned long qvx_page_${i}_size;\n")
    string(APPEND rows "    {\"${f}\", qvx_page_${i}, &qvx_page_${i}_size},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  execute_process(COMMAND ${TOOL} ${DATA} ${pairs} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "embedding the pages failed")
  endif()
  file(WRITE ${INDEX}
    "// Generated from the built pages by cmake/pages.cmake.\n"
    "#include \"pages.h\"\n\n${decls}\n"
    "const qvx::pages::EmbeddedFile qvx_embedded_pages[] = {\n${rows}};\n"
    "const unsigned long qvx_embedded_pages_count = ${i};\n")
  return()
endif()

find_program(QVX_NPM npm)
if(NOT QVX_NPM)
  message(FATAL_ERROR "npm not found: the pages need Node and npm (see scripts/setup)")
endif()

set(QVX_UI ${CMAKE_SOURCE_DIR}/ui)
set(QVX_PAGES_DIST ${CMAKE_BINARY_DIR}/pages)
set(QVX_PAGES_STAMP ${CMAKE_BINARY_DIR}/pages.stamp)
file(GLOB_RECURSE QVX_PAGE_INPUTS CONFIGURE_DEPENDS
  ${QVX_UI}/src/* ${QVX_UI}/public/* ${CMAKE_SOURCE_DIR}/src-dashboard/*)
file(GLOB QVX_PAGE_HTML CONFIGURE_DEPENDS ${QVX_UI}/*.html)
list(APPEND QVX_PAGE_INPUTS ${QVX_PAGE_HTML}
  ${QVX_UI}/vite.config.ts ${QVX_UI}/tsconfig.json ${QVX_UI}/package.json ${QVX_UI}/package-lock.json
  ${QVX_UI}/locales/pl.json ${QVX_UI}/locales/en.json ${QVX_UI}/locales/parts.json)

# The card editor page calls the portal itself; its policy names the
# allow-listed portal servers (src/portal_addresses.inc), and in a build
# with the loopback test portal also http://127.0.0.1 on any port.
if(QVX_TEST_PORTAL)
  set(QVX_PAGES_TEST_PORTAL 1)
else()
  set(QVX_PAGES_TEST_PORTAL 0)
endif()
list(APPEND QVX_PAGE_INPUTS ${CMAKE_SOURCE_DIR}/src/portal_addresses.inc)

add_custom_command(OUTPUT ${QVX_PAGES_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env NODE_ENV=production QVX_PAGES_TEST_PORTAL=${QVX_PAGES_TEST_PORTAL}
          ${QVX_NPM} run --silent build -- --outDir ${QVX_PAGES_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${QVX_PAGES_STAMP}
  WORKING_DIRECTORY ${QVX_UI}
  DEPENDS ${QVX_PAGE_INPUTS}
  COMMENT "Building the pages (Vite)"
  VERBATIM)
add_custom_target(pages DEPENDS ${QVX_PAGES_STAMP})

set(QVX_PAGES_DATA ${CMAKE_BINARY_DIR}/embedded/qvx_pages_data.cpp)
set(QVX_PAGES_INDEX ${CMAKE_BINARY_DIR}/embedded/qvx_pages_index.cpp)
add_custom_command(OUTPUT ${QVX_PAGES_DATA} ${QVX_PAGES_INDEX}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/embedded
  COMMAND ${CMAKE_COMMAND} -DDIST=${QVX_PAGES_DIST} -DDATA=${QVX_PAGES_DATA} -DINDEX=${QVX_PAGES_INDEX}
          -DTOOL=$<TARGET_FILE:qvx_embed_tool> -P ${CMAKE_SOURCE_DIR}/cmake/pages.cmake
  DEPENDS ${QVX_PAGES_STAMP} qvx_embed_tool ${CMAKE_SOURCE_DIR}/cmake/pages.cmake
  COMMENT "Embedding the pages"
  VERBATIM)

# Built only when a program links it (the test host now, the desktop
# program once its window shell serves the pages).
add_library(qvx_pages STATIC EXCLUDE_FROM_ALL ${QVX_PAGES_DATA} ${QVX_PAGES_INDEX})
target_include_directories(qvx_pages PRIVATE ${CMAKE_SOURCE_DIR}/src)
add_dependencies(qvx_pages pages)
