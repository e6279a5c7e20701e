# The facts that every Windows script needs, in one place; sourced by
# build-windows, package-windows, test-windows, test-packages and wine-run
# (with what lib/tools.sh gives: jobs, the package lists, buildVersion):
#   repo                  this checkout
#   windowsBuild WIDTH    the test build folder of a width (32 or 64)
#   windowsToolchain W    the CMake tool-chain file of a width
#   windowsTriplet WIDTH  the MinGW-w64 target of a width (its tools' prefix)
#   otherWidth WIDTH      32 for 64 and 64 for 32
#   windowsWine WIDTH     sets wine, wineMissing and winePrefix for a width
#                         and exports WINEARCH for the 32-bit one
#   ownWine DIR           gives this script run Wine prefixes of its own
#                         under DIR, one a width, each with its own server
#                         (see there); ownWineEnd stops and removes them
#   peAt, peWidth         facts of a PE file's header (lib/pe.sh)
# The build folders may be moved with FILESHELF_WINDOWS_BUILD_DIR (64-bit)
# and FILESHELF_WINDOWS32_BUILD_DIR (32-bit).

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$repo/scripts/lib/tools.sh"
. "$repo/scripts/lib/pe.sh"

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

# The checkout's Wine prefix of a width, in the default build folder of that
# width (also when the build is moved), the 32-bit one made with
# WINEARCH=win32. Programs run there unless a script run has prefixes of
# its own (FILESHELF_WINE_PREFIXES); those are copies of this one.
checkoutWinePrefix() {
  if [ "$1" = 32 ]; then
    echo "$repo/build-windows-32/wine-prefix"
  else
    echo "$repo/build-windows/wine-prefix"
  fi
}

# The Wine of a width: WINE where it is set, else the first one installed;
# and the prefix it runs in.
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
  if [ -n "${FILESHELF_WINE_PREFIXES:-}" ]; then
    winePrefix="$FILESHELF_WINE_PREFIXES/win$1"
  else
    winePrefix="$(checkoutWinePrefix "$1")"
  fi
  wine=""
  for candidate in "${candidates[@]}"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      wine="$candidate"
      return 0
    fi
  done
}

# A script run that starts Windows programs has a Wine server of its own
# for each width, so that no other run's end can stop the programs it is
# running (a stopped server ends its programs with status 0 and their
# output cut short). Its prefixes are copies of the checkout's, made under
# DIR on first use by wine-run (Wine's own programs and libraries
# hard-linked, about half a second a width), and removed at its end:
#   ownWine DIR; trap ownWineEnd EXIT
# Every wine-run that the run starts, directly or through ctest and the
# tests, finds them through FILESHELF_WINE_PREFIXES.
ownWine() {
  mkdir -p "$1"
  FILESHELF_WINE_PREFIXES="$(cd "$1" && pwd)"
  export FILESHELF_WINE_PREFIXES
}

# Stops the servers of this run's prefixes and removes the prefixes.
ownWineEnd() {
  local width prefix socketFolder
  [ -n "${FILESHELF_WINE_PREFIXES:-}" ] || return 0
  for width in 32 64; do
    prefix="$FILESHELF_WINE_PREFIXES/win$width"
    [ -d "$prefix" ] || continue
    "$repo/scripts/wine-run" --stop-server "$width" >/dev/null 2>&1 || true
    # The folder of the server's socket, which Wine made for this prefix
    # alone and names in it.
    socketFolder="$(cat "$prefix/wineserver" 2>/dev/null || true)"
    case "$socketFolder" in
      wine-*) [[ "$socketFolder" == */* ]] || rm -rf "/tmp/$socketFolder" ;;
    esac
    rm -rf "$prefix" "$prefix.lock" "$prefix.server"
  done
}
