# What the checks of the Windows packages share (scripts/package-checks/*),
# sourced by each: lib/windows.sh, and
#   fail MESSAGE...         the check fails with its name and the message
#   windowsPath PATH        a path of this machine as Wine's drive Z: has it
#   runPackaged DATA ARGS   runs the unpacked fileshelf.exe in the folder
#                           DATA; standard output and error into $work/out
#                           and $work/err, CR LF read as LF; its status
#   expectRun STATUS DATA ARGS...  the same, failing unless STATUS
#   rows FOLDER             the rows of FOLDER's fileshelf.db, in id order
#   dated                   the pattern of a dated line of nightly.log
#   packageCopy DIR         a copy of the unpacked package in DIR, with the
#                           stand-in wcsrv2.dll beside the program, for a
#                           check that changes what the package folder
#                           holds (the unpacked package stays as it is)
#   nightlyIn TOOLS ARGS... runs TOOLS\nightly.cmd with ARGS (Windows
#                           paths) under Wine, once (see below); its
#                           console into $work/out; its status
#   ownLines LOG [FROM]     the dated lines of the nightly.log LOG, from its
#                           line FROM on (1 unless given), "nightly.cmd: "
#                           and what follows, CR LF read as LF
#   lineCount FILE          the lines in FILE, 0 where there is none
#   windowsTool NAME        NAME.c of scripts/package-checks/ built for the
#                           width (with the pinned SQLite amalgamation when
#                           it includes sqlite3.h), once a width into
#                           $work/tools; prints its path
#   waitFor SECONDS WHAT CMD...  runs CMD every 0.1 s until it succeeds;
#                           fails the check with WHAT after SECONDS
# The driver (scripts/test-packages) exports, for each width in turn:
#   width zip unpacked version versionDotted standin reference markup work
# (work: a scratch folder of the width's own) and FILESHELF_WINE_PREFIXES.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/windows.sh"
cd "$repo"

check="$(basename "$0")"
program="$unpacked/fileshelf.exe"

fail() { echo "test-packages: $check: $*" >&2; exit 1; }

windowsPath() { printf 'Z:%s' "${1//\//\\}"; }

runPackaged() {
  local data="$1" status=0
  shift
  (cd "$data" && "$repo/scripts/wine-run" "$program" "$@" \
     >"$work/out" 2>"$work/err") || status=$?
  sed -i 's/\r$//' "$work/out" "$work/err"
  return "$status"
}

expectRun() {
  local expected="$1" status=0
  shift
  runPackaged "$@" || status=$?
  [ "$status" = "$expected" ] ||
    fail "win$width ${*:2}: status $status, not $expected: $(cat "$work/out" "$work/err")"
}

rows() { sqlite3 "$1/fileshelf.db" "select * from files order by fileid"; }

dated='^[^ ]*[0-9][^ ]* [ 0-9]*[0-9]:[0-9][0-9][^ ]*( [AP]M)? nightly\.cmd: '

packageCopy() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$unpacked"/* "$standin/wcsrv2.dll" "$1/"
}

# A night is started once: it appends to its logs and removes its mark, so
# a second start would be a second night. wine-run starts a program again
# when Wine said that it could not start a process and the program wrote
# nothing, but a night writes to its log, and the process that Wine could
# not start may be one that the night started (its status is then the
# night's to report). So the night goes to wine-run with a single try,
# whose status is the night's own, and is started again here only when it
# failed and neither log it writes to (the data folder's, the one beside
# nightly.cmd) grew: then it never ran. Under load Wine's cmd now and then
# cannot start a program that is there ("Can't recognize '...' as an
# internal or external command", status 9009): such a night is Wine's, not
# the script's, so its logs are cut back to what they held and it is
# started again; a program named wrongly fails every try alike, and the
# last try's logs stay as the night left them.
nightlyIn() {
  local tools="$1" status try logs=() before
  shift
  [ $# = 0 ] || logs+=("$(nativePath "$1")/nightly.log")
  logs+=("$tools/nightly.log")
  for try in 1 2 3 4 5; do
    before="$(logSizes "${logs[@]}")"
    status=0
    FILESHELF_WINE_BITS="$width" FILESHELF_WINE_TRIES=1 "$repo/scripts/wine-run" \
      "$(windowsPath "$tools/nightly.cmd")" "$@" >"$work/out" 2>&1 || status=$?
    [ "$status" != 0 ] && [ "$try" != 5 ] || break
    if [ "$(logSizes "${logs[@]}")" != "$before" ]; then
      unstarted "$before" "${logs[@]}" || break
    fi
    sleep 0.5
  done
  sed -i 's/\r$//' "$work/out"
  return "$status"
}
# Whether the night's logs, which held $1's sizes before it (as logSizes
# gave them), tell of a program that Wine's cmd could not start; if so
# they are cut back to those sizes.
unstarted() {
  local sizes=($1) file index=0 found=1
  shift
  for file in "$@"; do
    [ -f "$file" ] &&
      grep -q "Can't recognize '" <(tail -c +"$((sizes[index] + 1))" "$file") &&
      found=0
    index=$((index + 1))
  done
  [ "$found" = 0 ] || return 1
  index=0
  for file in "$@"; do
    [ -f "$file" ] && truncate -s "${sizes[index]}" "$file"
    index=$((index + 1))
  done
  return 0
}
# The path of this machine that the argument $1 of a night names, a path
# on drive Z: (Wine's cmd /c reads %% there as one %); the sizes of the
# files named, 0 for one that is not there.
nativePath() {
  local path="${1#[Zz]:}"
  path="${path//%%/%}"
  printf '%s' "${path//\\//}"
}
logSizes() {
  local file
  for file in "$@"; do stat -c %s "$file" 2>/dev/null || echo 0; done
}

ownLines() {
  [ -f "$1" ] || return 0
  tail -n +"${2:-1}" "$1" | sed 's/\r$//' | grep -E "$dated" |
    sed -E "s/$dated/nightly.cmd: /" || true
}

lineCount() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

windowsTool() {
  local name="$1" tool="$work/tools/$1.exe"
  if [ ! -f "$tool" ]; then
    local sources=("$repo/scripts/package-checks/$name.c")
    grep -q '"sqlite3.h"' "${sources[0]}" &&
      sources+=(-I"$repo/sqlite-amalgamation" -DSQLITE_THREADSAFE=0
                -DSQLITE_OMIT_LOAD_EXTENSION "$repo/sqlite-amalgamation/sqlite3.c")
    mkdir -p "$work/tools"
    "$(windowsTriplet "$width")-gcc-posix" -O1 -o "$tool.part" "${sources[@]}" >&2 ||
      fail "$name.c does not build for win$width"
    mv "$tool.part" "$tool"
  fi
  echo "$tool"
}

waitFor() {
  local seconds="$1" what="$2" until=$((SECONDS + $1))
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || fail "win$width: after $seconds s: $what"
    sleep 0.1
  done
}
