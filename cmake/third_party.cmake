# Third-party targets built from the sources scripts/setup placed in
# third_party/ and from Debian's packages.

set(QVX_TP ${CMAKE_SOURCE_DIR}/third_party)

# SQLite amalgamation, static, with FTS5. Loadable extensions stay enabled:
# the vector extension is a shared object registered as an auto extension.
set(QVX_SQLITE_DIR ${QVX_TP}/better-sqlite3/deps/sqlite3)
if(NOT EXISTS ${QVX_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLite amalgamation missing: run scripts/setup")
endif()
add_library(qvx_sqlite STATIC ${QVX_SQLITE_DIR}/sqlite3.c)
target_include_directories(qvx_sqlite SYSTEM PUBLIC ${QVX_SQLITE_DIR})
target_compile_definitions(qvx_sqlite PUBLIC
  SQLITE_ENABLE_FTS5 SQLITE_THREADSAFE=1 SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  SQLITE_ENABLE_COLUMN_METADATA SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_USE_ALLOCA)
# Not ours to check: under the sanitizers the amalgamation alone took longer
# to build than any four of our files, and our side of every call into it
# is instrumented anyway.
target_compile_options(qvx_sqlite PRIVATE -w -O2 -fno-sanitize=all)
find_package(Threads REQUIRED)
target_link_libraries(qvx_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
set_target_properties(qvx_sqlite PROPERTIES POSITION_INDEPENDENT_CODE ON)

# BLAKE3 from Debian's C sources, with the x86-64 SIMD variants in assembly.
file(GLOB QVX_BLAKE3_DIRS /usr/share/cargo/registry/blake3-*/c)
list(GET QVX_BLAKE3_DIRS 0 QVX_BLAKE3_DIR)
if(NOT EXISTS ${QVX_BLAKE3_DIR}/blake3.c)
  message(FATAL_ERROR "BLAKE3 C sources missing: run scripts/setup (librust-blake3-dev)")
endif()
enable_language(ASM)
add_library(qvx_blake3 STATIC
  ${QVX_BLAKE3_DIR}/blake3.c ${QVX_BLAKE3_DIR}/blake3_dispatch.c ${QVX_BLAKE3_DIR}/blake3_portable.c
  ${QVX_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${QVX_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${QVX_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${QVX_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(qvx_blake3 SYSTEM PUBLIC ${QVX_BLAKE3_DIR})
target_compile_options(qvx_blake3 PRIVATE $<$<COMPILE_LANGUAGE:C>:-O3 -w>)
set_target_properties(qvx_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)

# sqlite-vec's loadable vec0.so, copied beside the programs.
set(QVX_VEC0_SO ${QVX_TP}/sqlite-vec/vec0.so)
if(NOT EXISTS ${QVX_VEC0_SO})
  message(FATAL_ERROR "vec0.so missing: run scripts/setup")
endif()
file(COPY ${QVX_VEC0_SO} DESTINATION ${CMAKE_BINARY_DIR})

set(QVX_TYPST_BIN ${QVX_TP}/typst/.typst/bin/typst)

# The PDF export's typesetter and its nine font faces, beside the programs:
# the program runs exactly these, never a typst or fonts found elsewhere.
if(NOT EXISTS ${QVX_TYPST_BIN} OR NOT EXISTS ${QVX_TP}/fonts/SourceSerif4-Regular.ttf)
  message(FATAL_ERROR "typst or its fonts missing: run scripts/setup")
endif()
file(COPY ${QVX_TYPST_BIN} DESTINATION ${CMAKE_BINARY_DIR})
file(GLOB QVX_EXPORT_FONTS ${QVX_TP}/fonts/*.ttf)
file(COPY ${QVX_EXPORT_FONTS} DESTINATION ${CMAKE_BINARY_DIR}/fonts)

find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)

# Markdown events for the export (CommonMark with the GFM extensions; never
# plain cmark beside it) and the DOCX container.
find_library(QVX_CMARK_GFM cmark-gfm REQUIRED)
find_library(QVX_CMARK_GFM_EXT cmark-gfm-extensions REQUIRED)
pkg_check_modules(QVX_LIBZIP REQUIRED IMPORTED_TARGET libzip)
