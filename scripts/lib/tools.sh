# What every build and test script takes from one place; sourced by build,
# test-sanitize, test-fuzz, check-format and lib/windows.sh:
#   jobs                  build jobs: CMAKE_BUILD_PARALLEL_LEVEL, else the
#                         cores that nproc counts, else 2
#   gccPackages           the Debian packages of the native build and its
#                         tests with GCC (npm, when missing, for SQLite)
#   clangPackages         the same with clang and its sanitizer run-times
#                         (the sanitizer and fuzz builds)
#   windowsPackages       the Debian packages of the Windows cross-build
#   formatPackages        the Debian package of clang-format, which
#                         scripts/check-format runs
#   buildVersion BUILD    the program's version, as CMake wrote it into the
#                         configured build folder BUILD (version.txt, from
#                         the project() line of CMakeLists.txt)

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"

# SQLite is the pinned amalgamation, which npm fetches once per checkout
# (scripts/fetch-sqlite); npm is asked for only when missing, since it may
# come with a Node.js of its own, which Debian's npm conflicts with.
# Debian's sqlite3 shell is a tool of the tests, and so are Python's and
# PHP's SQLite clients, which run the manual's recipes as pages do.
fetchPackages=()
command -v npm >/dev/null || fetchPackages=(npm)
testPackages=(cmake make sqlite3 python3 php-cli php-sqlite3 libgtest-dev
              googletest nlohmann-json3-dev "${fetchPackages[@]}")
gccPackages=(g++ "${testPackages[@]}")
clangPackages=(clang libclang-rt-14-dev "${testPackages[@]}")
windowsPackages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix cmake make
                 nlohmann-json3-dev googletest "${fetchPackages[@]}")
formatPackages=(clang-format)

buildVersion() {
  local file="$1/version.txt"
  if [ ! -s "$file" ]; then
    echo "$0: no $file (is $1 a configured build folder?)" >&2
    return 1
  fi
  cat "$file"
}
