# The MinGW-w64 tools and settings shared by the toolchain files
# mingw-w64-x86_64.cmake and mingw-w64-i686.cmake, which set
# FILESHELF_MINGW_PREFIX (the target triplet) before including this file.
find_program(CMAKE_C_COMPILER NAMES ${FILESHELF_MINGW_PREFIX}-gcc-posix
                                    ${FILESHELF_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FILESHELF_MINGW_PREFIX}-g++-posix
                                      ${FILESHELF_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FILESHELF_MINGW_PREFIX}-windres
                                     windres)
find_program(CMAKE_AR NAMES ${FILESHELF_MINGW_PREFIX}-gcc-ar-posix
                            ${FILESHELF_MINGW_PREFIX}-ar)
find_program(CMAKE_RANLIB NAMES ${FILESHELF_MINGW_PREFIX}-gcc-ranlib-posix
                                ${FILESHELF_MINGW_PREFIX}-ranlib)

# Headers and libraries come from the MinGW sysroot only; programs (the
# build's own tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FILESHELF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static GCC and C++ run-time and winpthread (which the posix thread model
# pulls in): -static makes the driver take libgcc, libstdc++ and winpthread
# as archives, so what is built here needs only the DLLs that Windows
# itself has. The system DLLs' import libraries are archives too and still
# bind to their DLLs. The client library is no link-time dependency at
# all: the program loads wcsrv2.dll at run time and finds its calls by
# name.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows programs built here (tests, gtest_discover_tests, try_run) run
# through Wine by way of the wrapper script.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")

# Packages that the host provides in a form any target can use, offered to
# find_package from cross/ (which the root path above would otherwise hide):
# nlohmann-json (headers only) and GoogleTest (built from its sources).
set(nlohmann_json_DIR "${CMAKE_CURRENT_LIST_DIR}/cross/nlohmann_json" CACHE PATH
    "nlohmann-json package folder for the cross build")
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/cross/GTest" CACHE PATH
    "GoogleTest package folder for the cross build")
