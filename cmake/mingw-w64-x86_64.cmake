# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread
# model): g++-mingw-w64-x86-64-posix. Use with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# The run-time of GCC, libstdc++ and winpthread are linked in statically, so
# fileshelf.exe and wcsrv2.dll need only the DLLs that Windows itself has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FILESHELF_MINGW_PREFIX x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
