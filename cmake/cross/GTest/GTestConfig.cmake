# GoogleTest for the cross build: built here from the sources that Debian's
# googletest package ships (FILESHELF_GTEST_SOURCE_DIR, /usr/src/googletest),
# since no GoogleTest is installed for the target. Gives GTest::gtest and
# GTest::gtest_main, so find_package(GTest) works in any folder of the
# project; the MinGW toolchain files point GTest_DIR here.
if(TARGET GTest::gtest AND TARGET GTest::gtest_main)
  set(GTest_FOUND TRUE)
  return()
endif()

set(FILESHELF_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build the tests with when cross-compiling")
if(NOT EXISTS "${FILESHELF_GTEST_SOURCE_DIR}/CMakeLists.txt")
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE
      "No GoogleTest sources in ${FILESHELF_GTEST_SOURCE_DIR} (apt-get install googletest)")
  return()
endif()

# Static libraries with the program's own run-time; nothing of GoogleTest
# is installed, and GoogleMock is not needed.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(gtest_build_tests OFF CACHE BOOL "" FORCE)
set(gtest_build_samples OFF CACHE BOOL "" FORCE)
set(_fileshelf_gtest_shared_libs "${BUILD_SHARED_LIBS}")
set(BUILD_SHARED_LIBS OFF)
add_subdirectory("${FILESHELF_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest"
                 EXCLUDE_FROM_ALL)
set(BUILD_SHARED_LIBS "${_fileshelf_gtest_shared_libs}")

foreach(_fileshelf_gtest_target gtest gtest_main)
  if(NOT TARGET GTest::${_fileshelf_gtest_target})
    add_library(GTest::${_fileshelf_gtest_target} ALIAS ${_fileshelf_gtest_target})
  endif()
endforeach()
set(GTest_FOUND TRUE)
