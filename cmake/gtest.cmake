# GoogleTest for the tests: the targets GTest::gtest and GTest::gtest_main.
#
# Natively the system's GoogleTest is used through find_package. When
# cross-compiling (the Windows build) there is no GoogleTest built for the
# target, so it is built here from the sources that Debian's googletest
# package ships (FILESHELF_GTEST_SOURCE_DIR, /usr/src/googletest).
if(CMAKE_CROSSCOMPILING)
  set(FILESHELF_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest sources to build the tests with when cross-compiling")
  if(NOT EXISTS "${FILESHELF_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR
      "No GoogleTest sources in ${FILESHELF_GTEST_SOURCE_DIR} (apt-get install googletest)")
  endif()

  # Static libraries built with the program's own run-time; nothing of
  # GoogleTest is installed and GoogleMock is not needed.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(gtest_build_tests OFF CACHE BOOL "" FORCE)
  set(gtest_build_samples OFF CACHE BOOL "" FORCE)
  set(_fileshelf_saved_shared_libs "${BUILD_SHARED_LIBS}")
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory("${FILESHELF_GTEST_SOURCE_DIR}"
                   "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  set(BUILD_SHARED_LIBS "${_fileshelf_saved_shared_libs}")

  foreach(_fileshelf_gtest_target gtest gtest_main)
    if(NOT TARGET GTest::${_fileshelf_gtest_target})
      add_library(GTest::${_fileshelf_gtest_target} ALIAS ${_fileshelf_gtest_target})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
