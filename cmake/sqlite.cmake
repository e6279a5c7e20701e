# SQLite for the program: the target SQLite::SQLite3.
#
# With FILESHELF_SQLITE_AMALGAMATION set to a folder, SQLite is built here
# as a static library from that folder's sqlite3.c and sqlite3.h (the
# Windows build does this; scripts/fetch-sqlite fills the folder, and is run
# from here when the folder lacks the files). Otherwise the system's SQLite
# is used through find_package.
set(FILESHELF_SQLITE_AMALGAMATION "" CACHE PATH
    "Folder with the SQLite amalgamation (sqlite3.c, sqlite3.h) to build; empty: use the system's SQLite")

if(FILESHELF_SQLITE_AMALGAMATION)
  get_filename_component(_fileshelf_sqlite_dir "${FILESHELF_SQLITE_AMALGAMATION}"
                         ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  if(NOT EXISTS "${_fileshelf_sqlite_dir}/sqlite3.c"
     OR NOT EXISTS "${_fileshelf_sqlite_dir}/sqlite3.h")
    message(STATUS "Fetching the SQLite amalgamation into ${_fileshelf_sqlite_dir}")
    execute_process(
      COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-sqlite" "${_fileshelf_sqlite_dir}"
      RESULT_VARIABLE _fileshelf_sqlite_fetch)
    if(NOT _fileshelf_sqlite_fetch EQUAL 0)
      message(FATAL_ERROR
        "No sqlite3.c and sqlite3.h in ${_fileshelf_sqlite_dir}, and scripts/fetch-sqlite failed")
    endif()
  endif()

  file(STRINGS "${_fileshelf_sqlite_dir}/sqlite3.h" _fileshelf_sqlite_version
       REGEX "^#define SQLITE_VERSION +\"")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _fileshelf_sqlite_version
         "${_fileshelf_sqlite_version}")
  message(STATUS "SQLite ${_fileshelf_sqlite_version} built from ${_fileshelf_sqlite_dir}")
  # The version that the program's banner shows, for the tests that run
  # the built program from outside (the end-to-end tests under Wine).
  file(WRITE "${CMAKE_BINARY_DIR}/sqlite-version.txt" "${_fileshelf_sqlite_version}\n")

  enable_language(C)
  add_library(fileshelf_sqlite3 STATIC "${_fileshelf_sqlite_dir}/sqlite3.c")
  target_include_directories(fileshelf_sqlite3 SYSTEM PUBLIC "${_fileshelf_sqlite_dir}")
  # SQLite's defaults, less run-time extension loading, which the program
  # never uses.
  target_compile_definitions(fileshelf_sqlite3 PRIVATE SQLITE_OMIT_LOAD_EXTENSION)
  # A 64-bit time_t in the 32-bit Windows build too, so that SQLite's
  # "localtime" reaches msvcrt's 64-bit call and holds past 2038 (its
  # time_t stays inside SQLite's own code).
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_definitions(fileshelf_sqlite3 PRIVATE __MINGW_USE_VC2005_COMPAT)
  endif()
  # SQLite's own source is not held to the program's warning flags.
  if(MSVC)
    target_compile_options(fileshelf_sqlite3 PRIVATE /W0)
  else()
    target_compile_options(fileshelf_sqlite3 PRIVATE -w)
  endif()
  if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(fileshelf_sqlite3 PUBLIC Threads::Threads)
    find_library(FILESHELF_LIBM m)
    if(FILESHELF_LIBM)
      target_link_libraries(fileshelf_sqlite3 PUBLIC "${FILESHELF_LIBM}")
    endif()
  endif()
  add_library(SQLite::SQLite3 ALIAS fileshelf_sqlite3)
else()
  find_package(SQLite3 REQUIRED)
endif()
