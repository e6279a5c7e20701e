# Cross-compiles for 32-bit Windows with Debian's MinGW-w64 (posix thread
# model): g++-mingw-w64-i686-posix. A Wildcat! server's own wcsrv2.dll is a
# 32-bit library, and a process loads only DLLs of its own width, so a
# program linked against the real client library (FILESHELF_WILDCAT_IMPORT_LIB)
# is built with this file:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(FILESHELF_MINGW_PREFIX i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
