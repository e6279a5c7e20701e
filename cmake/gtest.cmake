# GoogleTest for the tests: the targets GTest::gtest and GTest::gtest_main.
#
# Natively the system's GoogleTest is used through find_package. When
# cross-compiling (the Windows build) there is no GoogleTest built for the
# target, so cross/GTest/GTestConfig.cmake builds it from the sources that
# Debian's googletest package ships (/usr/src/googletest).
if(CMAKE_CROSSCOMPILING)
  include("${CMAKE_CURRENT_LIST_DIR}/cross/GTest/GTestConfig.cmake")
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "${GTest_NOT_FOUND_MESSAGE}")
  endif()
else()
  find_package(GTest REQUIRED)
endif()
