# Reading a PE file's header, for the scripts that need a fact of it
# (wine-run, package-checks/pe-marks); the program's own check of its
# client library reads the header in C++ (platform/library_kind.cc):
#   peAt FILE      the offset of the "PE\0\0" signature, the number held
#                  at 0x3c; nothing when FILE is too short to hold it
#   peWidth FILE   32 or 64, from the file header's machine field (i386,
#                  x86-64); nothing for another machine or no PE header
# The file header (20 bytes) follows the 4-byte signature, and the optional
# header follows the file header.

peAt() {
  od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' \n'
}

peWidth() {
  local at
  at="$(peAt "$1")"
  [ -n "$at" ] || return 0
  case "$(od -An -tx2 -j$((at + 4)) -N2 "$1" 2>/dev/null | tr -d ' \n')" in
    014c) echo 32 ;;
    8664) echo 64 ;;
  esac
}
