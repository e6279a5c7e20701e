# The facts that every Windows script needs, in one place; sourced by
# build-windows, package-windows, test-windows, test-packages and wine-run:
#   repo                  this checkout
#   version               the program's version, from the project() line of
#                         CMakeLists.txt (the one place it is written)
#   jobs                  build jobs: CMAKE_BUILD_PARALLEL_LEVEL, else nproc
#   windowsBuild WIDTH    the test build folder of a width (32 or 64)
#   windowsToolchain W    the CMake tool-chain file of a width
#   windowsTriplet WIDTH  the MinGW-w64 target of a width (its tools' prefix)
#   otherWidth WIDTH      32 for 64 and 64 for 32
#   windowsWine WIDTH     sets wine, wineMissing and winePrefix for a width
#                         and exports WINEARCH for the 32-bit one
# The build folders may be moved with FILESHELF_WINDOWS_BUILD_DIR (64-bit)
# and FILESHELF_WINDOWS32_BUILD_DIR (32-bit).

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

version="$(sed -n 's/^project(fileshelf VERSION \([0-9.]*\)[ )].*/\1/p' \
  "$repo/CMakeLists.txt")"
if [ -z "$version" ]; then
  echo "$0: no version in the project() line of $repo/CMakeLists.txt" >&2
  exit 1
fi

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"

windowsBuild() {
  if [ "$1" = 64 ]; then
    echo "${FILESHELF_WINDOWS_BUILD_DIR:-$repo/build-windows}"
  else
    echo "${FILESHELF_WINDOWS32_BUILD_DIR:-$repo/build-windows-32}"
  fi
}

windowsToolchain() {
  if [ "$1" = 64 ]; then
    echo "$repo/cmake/mingw-w64-x86_64.cmake"
  else
    echo "$repo/cmake/mingw-w64-i686.cmake"
  fi
}

windowsTriplet() {
  [ "$1" = 64 ] && echo x86_64-w64-mingw32 || echo i686-w64-mingw32
}

otherWidth() { [ "$1" = 64 ] && echo 32 || echo 64; }

# The Wine of a width: WINE where it is set, else the first one installed.
# Each width has a prefix of its own in the default build folder of that
# width (also when the build is moved), the 32-bit one made with
# WINEARCH=win32.
windowsWine() {
  local candidates candidate
  if [ "$1" = 32 ]; then
    candidates=("${WINE:-}" /usr/lib/wine/wine "$(command -v wine || true)")
    export WINEARCH=win32
    wineMissing="no 32-bit wine found (dpkg --add-architecture i386; apt-get install wine32)"
  else
    candidates=("${WINE:-}" /usr/lib/wine/wine64 /usr/lib64/wine/wine64
                "$(command -v wine64 || true)" "$(command -v wine || true)")
    wineMissing="no wine64 found (apt-get install wine64)"
  fi
  if [ "$1" = 32 ]; then
    winePrefix="$repo/build-windows-32/wine-prefix"
  else
    winePrefix="$repo/build-windows/wine-prefix"
  fi
  wine=""
  for candidate in "${candidates[@]}"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      wine="$candidate"
      return 0
    fi
  done
}
