# SQLite for the program: the target fileshelf_sqlite3, which the program
# and its tests link, also known as SQLite::SQLite3.
#
# By default every build (native and Windows, release, sanitizer, fuzz and
# benchmark builds alike) compiles the one pinned amalgamation with the one
# list of options below, so that every test and every figure is of the
# SQLite that ships. The amalgamation (sqlite3.c, sqlite3.h) lives in one
# git-ignored folder of the checkout that all build folders share,
# sqlite-amalgamation/; scripts/fetch-sqlite, which holds the pinned
# version, fills it once, and is run from here when the folder lacks the
# files or holds another version. FILESHELF_SQLITE_AMALGAMATION names
# another folder (a native Windows build without a shell gives one that
# already holds the pinned version).
#
# -DFILESHELF_SQLITE=system links the distribution's SQLite instead, with
# the distribution's own options, for whoever packages the program for a
# distribution.
set(FILESHELF_SQLITE "amalgamation" CACHE STRING
    "SQLite to link: amalgamation (the pinned one, compiled here) or system (the distribution's library)")
set_property(CACHE FILESHELF_SQLITE PROPERTY STRINGS amalgamation system)
set(FILESHELF_SQLITE_AMALGAMATION "" CACHE PATH
    "Folder with the SQLite amalgamation (sqlite3.c, sqlite3.h); empty: sqlite-amalgamation/ of the checkout")

# SQLite's compile options, the same on every build; pragma compile_options
# reads them back, and the end-to-end suite compares that with this list.
set(FILESHELF_SQLITE_OPTIONS
  # What the operator's SQL can use, as in the sqlite3 shell:
  SQLITE_ENABLE_FTS5            # full-text search: match, bm25(), highlight()
  SQLITE_ENABLE_FTS4            # the older full-text tables, fts4 and fts3
  SQLITE_ENABLE_RTREE           # R*Tree tables for range searches
  SQLITE_ENABLE_DBSTAT_VTAB     # dbstat: the pages each table and index take
  SQLITE_ENABLE_MATH_FUNCTIONS  # sqrt, log10, floor, pow and the like
  SQLITE_ENABLE_PERCENTILE      # median and percentile aggregates
  SQLITE_SOUNDEX                # soundex(), to match names as they sound
  # Freed rows zeroed: the cells of deleted and overwritten rows are zeroed
  # where SQLite frees them. Fragments that a page's rewrite leaves may stay
  # until a VACUUM; the copy that /p publishes is vacuumed and holds none.
  SQLITE_SECURE_DELETE
  # A program of one thread and one connection pays for neither:
  SQLITE_THREADSAFE=0           # no mutexes: one thread uses SQLite
  SQLITE_DEFAULT_MEMSTATUS=0    # no memory statistics kept on each allocation
  SQLITE_OMIT_SHARED_CACHE      # no cache shared between connections
  SQLITE_OMIT_LOAD_EXTENSION    # no extension loading: the program loads none
)
# Not these, on purpose:
# - SQLITE_MAX_EXPR_DEPTH=0: without the depth limit, a 16 KB query of
#   nested expressions overflows the Windows programs' 2 MiB stack and
#   crashes, where the limit gives an SQL error.
# - SQLITE_DQS=0: it rejects strings in double quotes, which operators'
#   queries use ("select ... where uploader = "Sysop"").
# - SQLITE_OMIT_LOOKASIDE: the lookaside allocator is much of SQLite's speed
#   on the program's many small statements.
# - Nothing that changes the file format, journal mode, locking, durability
#   or page size (SQLITE_DEFAULT_PAGE_SIZE, SQLITE_DEFAULT_AUTOVACUUM,
#   SQLITE_DEFAULT_FILE_FORMAT, SQLITE_DEFAULT_SYNCHRONOUS,
#   SQLITE_DEFAULT_LOCKING_MODE, SQLITE_DEFAULT_WAL_SYNCHRONOUS...):
#   fileshelf.db is read by others' pages and scripts, and the program
#   applies no setting of its own to it.

# The pinned version, as scripts/fetch-sqlite holds it; the tests compare
# the version that the program reports with it.
set(_fileshelf_sqlite_fetch_script "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-sqlite")
file(STRINGS "${_fileshelf_sqlite_fetch_script}" FILESHELF_SQLITE_PINNED_VERSION
     REGEX "^sqlite_version=")
string(REGEX REPLACE "^sqlite_version=([0-9.]+).*" "\\1" FILESHELF_SQLITE_PINNED_VERSION
       "${FILESHELF_SQLITE_PINNED_VERSION}")
# A new pin configures the build anew, which fetches it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_fileshelf_sqlite_fetch_script}")
if(NOT FILESHELF_SQLITE_PINNED_VERSION MATCHES "^[0-9]+[.][0-9]+[.][0-9]+$")
  message(FATAL_ERROR "No sqlite_version=X.Y.Z line in ${_fileshelf_sqlite_fetch_script}")
endif()

if(FILESHELF_SQLITE STREQUAL "system")
  find_package(SQLite3 REQUIRED)
  message(STATUS "SQLite ${SQLite3_VERSION}: the system's library, with its own options")
  add_library(fileshelf_sqlite3 INTERFACE)
  target_link_libraries(fileshelf_sqlite3 INTERFACE SQLite::SQLite3)
  set(_fileshelf_sqlite_version "${SQLite3_VERSION}")
elseif(FILESHELF_SQLITE STREQUAL "amalgamation")
  if(FILESHELF_SQLITE_AMALGAMATION)
    get_filename_component(_fileshelf_sqlite_dir "${FILESHELF_SQLITE_AMALGAMATION}"
                           ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  else()
    get_filename_component(_fileshelf_sqlite_dir
                           "${CMAKE_CURRENT_LIST_DIR}/../sqlite-amalgamation" ABSOLUTE)
  endif()

  set(_fileshelf_sqlite_version "")
  if(EXISTS "${_fileshelf_sqlite_dir}/sqlite3.c" AND EXISTS "${_fileshelf_sqlite_dir}/sqlite3.h")
    file(STRINGS "${_fileshelf_sqlite_dir}/sqlite3.h" _fileshelf_sqlite_version
         REGEX "^#define SQLITE_VERSION +\"")
    string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _fileshelf_sqlite_version
           "${_fileshelf_sqlite_version}")
  endif()
  if(NOT _fileshelf_sqlite_version STREQUAL FILESHELF_SQLITE_PINNED_VERSION)
    message(STATUS "Fetching the SQLite ${FILESHELF_SQLITE_PINNED_VERSION} amalgamation into ${_fileshelf_sqlite_dir}")
    execute_process(
      COMMAND "${_fileshelf_sqlite_fetch_script}" "${_fileshelf_sqlite_dir}"
      RESULT_VARIABLE _fileshelf_sqlite_fetch)
    if(NOT _fileshelf_sqlite_fetch EQUAL 0)
      message(FATAL_ERROR
        "No SQLite ${FILESHELF_SQLITE_PINNED_VERSION} amalgamation in ${_fileshelf_sqlite_dir}, and scripts/fetch-sqlite failed")
    endif()
    set(_fileshelf_sqlite_version "${FILESHELF_SQLITE_PINNED_VERSION}")
  endif()
  message(STATUS "SQLite ${_fileshelf_sqlite_version} built from ${_fileshelf_sqlite_dir}")

  enable_language(C)
  # GCC spends most of a build compiling the amalgamation, one unit on one
  # core (about 40 s at -O2 -g, where the rest of the program and its tests
  # take a few seconds on many cores). A native GCC build therefore
  # compiles it to GCC's intermediate form only, and optimises that in one
  # link of its own (-r: one relocatable object) that GCC splits over the
  # cores, at the build type's -O level and without debug information:
  # the same whole-unit optimisation, in a third of the time. The
  # sanitizer and fuzz builds (clang), the Windows builds and a multi-
  # configuration generator compile the unit as it is.
  set(_fileshelf_sqlite_source "${_fileshelf_sqlite_dir}/sqlite3.c")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _fileshelf_sqlite_config)
  if(CMAKE_C_COMPILER_ID STREQUAL "GNU" AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING
     AND CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES
     AND NOT CMAKE_C_FLAGS MATCHES "-fsanitize=")
    set(_fileshelf_sqlite_unit fileshelf_sqlite3_unit)
    add_library(fileshelf_sqlite3_unit OBJECT "${_fileshelf_sqlite_source}")
    target_compile_options(fileshelf_sqlite3_unit PRIVATE -flto -fno-fat-lto-objects -g0)
    separate_arguments(_fileshelf_sqlite_flags UNIX_COMMAND
                       "${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${_fileshelf_sqlite_config}}")
    list(FILTER _fileshelf_sqlite_flags EXCLUDE REGEX "^-g")
    set(_fileshelf_sqlite_object "${CMAKE_CURRENT_BINARY_DIR}/sqlite3-optimised.o")
    add_custom_command(
      OUTPUT "${_fileshelf_sqlite_object}"
      COMMAND "${CMAKE_C_COMPILER}" ${_fileshelf_sqlite_flags} -w -flto=auto
              -r -nostdlib -flinker-output=nolto-rel
              $<TARGET_OBJECTS:fileshelf_sqlite3_unit> -o "${_fileshelf_sqlite_object}"
      DEPENDS fileshelf_sqlite3_unit $<TARGET_OBJECTS:fileshelf_sqlite3_unit>
      COMMENT "Optimising SQLite on every core"
      COMMAND_EXPAND_LISTS VERBATIM)
    add_library(fileshelf_sqlite3 STATIC "${_fileshelf_sqlite_object}")
    set_target_properties(fileshelf_sqlite3 PROPERTIES LINKER_LANGUAGE C)
  else()
    set(_fileshelf_sqlite_unit fileshelf_sqlite3)
    add_library(fileshelf_sqlite3 STATIC "${_fileshelf_sqlite_source}")
  endif()
  target_include_directories(fileshelf_sqlite3 SYSTEM PUBLIC "${_fileshelf_sqlite_dir}")
  target_compile_definitions(${_fileshelf_sqlite_unit} PRIVATE ${FILESHELF_SQLITE_OPTIONS})
  # A 64-bit time_t in the 32-bit Windows build too, so that SQLite's
  # "localtime" reaches msvcrt's 64-bit call and holds past 2038 (its
  # time_t stays inside SQLite's own code). A matter of the C run-time's
  # ABI, not one of SQLite's options.
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_definitions(${_fileshelf_sqlite_unit} PRIVATE __MINGW_USE_VC2005_COMPAT)
  endif()
  # SQLite's own source is not held to the program's warning flags.
  if(MSVC)
    target_compile_options(${_fileshelf_sqlite_unit} PRIVATE /W0)
  else()
    target_compile_options(${_fileshelf_sqlite_unit} PRIVATE -w)
  endif()
  # SQLite is compiled without the sanitizers' instrumentation that a
  # sanitizer build puts into CMAKE_C_FLAGS: their checks are for the
  # program's code, and an instrumented SQLite would slow every test of
  # that build several times over. The sanitizers' run-time still watches
  # each allocation SQLite makes, which comes from the intercepted malloc.
  if(CMAKE_C_COMPILER_ID MATCHES "Clang|GNU" AND CMAKE_C_FLAGS MATCHES "-fsanitize=")
    target_compile_options(${_fileshelf_sqlite_unit} PRIVATE -fno-sanitize=all)
  endif()
  # The math functions need the C library's libm where it is a library of
  # its own.
  if(NOT WIN32)
    find_library(FILESHELF_LIBM m)
    if(FILESHELF_LIBM)
      target_link_libraries(fileshelf_sqlite3 PUBLIC "${FILESHELF_LIBM}")
    endif()
  endif()
  # The name the system's package gives its target, for the tools that
  # take the program's project in (the benchmark's floors), so that they
  # link the same SQLite as the program in either case.
  if(NOT TARGET SQLite::SQLite3)
    add_library(SQLite::SQLite3 ALIAS fileshelf_sqlite3)
  endif()
else()
  message(FATAL_ERROR "FILESHELF_SQLITE is amalgamation or system, not '${FILESHELF_SQLITE}'")
endif()

# The version that the program's banner shows, for the tests that run the
# built program from outside (the end-to-end tests under Wine).
file(WRITE "${CMAKE_BINARY_DIR}/sqlite-version.txt" "${_fileshelf_sqlite_version}\n")
