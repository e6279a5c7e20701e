# The Wildcat! client library as the program meets it: the target
# fileshelf_wildcat, the forwarders of wildcat/binding.cc, which load the
# library at run time (wcsrv2.dll on Windows, libwcsrv2.so beside the
# program on POSIX) and find its nine calls by name. Nothing is linked
# against a client library at build time, so no import library is needed:
# the operator's own wcsrv2.dll is found when the program runs.
#
# The stand-in (standin/, target wcsrv2) is built into the same folder as
# the program, so the program finds it there as it would find the real one.
if(NOT TARGET wcsrv2)
  message(FATAL_ERROR
    "cmake/wildcat.cmake: the stand-in target wcsrv2 (standin/) must be defined first")
endif()

add_library(fileshelf_wildcat OBJECT wildcat/binding.cc)
target_include_directories(fileshelf_wildcat PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(fileshelf_wildcat PUBLIC fileshelf_core)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(fileshelf_wildcat PRIVATE -Wall -Wextra)
endif()
