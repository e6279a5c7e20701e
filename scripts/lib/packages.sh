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
