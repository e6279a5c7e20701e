# Cross-compiles for 32-bit Windows with Debian's MinGW-w64 (posix thread
# model): g++-mingw-w64-i686-posix. Use with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake ...
# A process loads only DLLs of its own width, so a server whose wcsrv2.dll
# is 32-bit needs this build of the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(FILESHELF_MINGW_PREFIX i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
