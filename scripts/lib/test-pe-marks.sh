#!/usr/bin/env bash
# Checks two marks of a packed fileshelf.exe that its imports list does not
# show on its own:
#   - it imports none of msvcrt's 32-bit time calls (time, localtime and
#     the others of the family, or their _32 names), which fail after
#     2038-01-19 in a 32-bit program: its clock is _time64;
#   - its PE header marks it terminal-server aware (DllCharacteristics bit
#     0x8000, the linker's --tsaware), so that on a Remote Desktop session
#     host the Windows folder it reads is the system's.
#   scripts/lib/test-pe-marks.sh PROGRAM.exe
set -euo pipefail
program="$1"
fail() { echo "test-pe-marks: $program: $*" >&2; exit 1; }

thirtyTwoBitTime="$(objdump -p "$program" | awk '
  /^\tDLL Name: / { inMsvcrt = (tolower($3) == "msvcrt.dll"); next }
  inMsvcrt && NF >= 3 && $3 ~ /^_?(time|localtime|gmtime|mktime|mkgmtime|ctime|difftime|ftime|utime|futime|wctime|wutime|findfirst|findnext|stat|fstat|wstat)(32)?(_s)?$/ {
    print $3 }')"
[ -z "$thirtyTwoBitTime" ] ||
  fail "imports 32-bit time calls: $(echo $thirtyTwoBitTime)"
objdump -p "$program" | awk '$NF == "_time64" { found = 1 } END { exit !found }' ||
  fail "does not import _time64, the 64-bit clock"

# DllCharacteristics: 70 bytes into the optional header, which follows the
# 4-byte signature and the 20-byte file header at the offset held at 0x3c.
peAt="$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')"
characteristics="$(od -An -tu2 -j$((peAt + 24 + 70)) -N2 "$program" | tr -d ' ')"
[ -n "$characteristics" ] || fail "has no PE optional header"
(( characteristics & 0x8000 )) ||
  fail "is not marked terminal-server aware (DllCharacteristics $(printf '0x%04x' "$characteristics"))"
