#!/usr/bin/env bash
# nightly.cmd's publish step, run from an unpacked package under the Wine
# of its width:
#   scripts/lib/test-publish.sh WIDTH PACKAGE STANDIN
# PACKAGE is the unpacked package's folder (left as it is: the checks run
# a copy of it), STANDIN the build folder whose wcsrv2.dll stands in for
# the server's. The Wine server of the width should be up (test-packages
# starts it). Checks:
#   - ten nights of catalogue changes while a page reads the published
#     copy through SQLite every 100 ms: every sync ends 0 with no "database
#     is locked", every read gives the count of a night, never going back,
#     and after each night the copy holds the live file's rows;
#   - a program that holds the copy open without sharing deletion: the
#     replacement fails, is logged and tried again, the old copy stays
#     whole, and once the program lets go the new copy is in place; held
#     past the tries, status 1 and the old copy kept;
#   - a sync that fails, a copy that cannot be written, the live file
#     named as the copy: status 1, the copy untouched;
#   - a data folder that does not exist, and no argument: status 1 and a
#     dated trace line in nightly.log beside nightly.cmd.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/windows.sh"

width="$1"
package="$2"
standin="$3"
export FILESHELF_WINE_BITS="$width"
fail() { echo "test-publish: win$width: $*" >&2; exit 1; }
# A Windows path for a path of this machine (Wine's drive Z:).
windowsPath() { printf 'Z:%s' "${1//\//\\}"; }
dated='^[^ ]*[0-9][^ ]* [ 0-9]*[0-9]:[0-9][0-9][^ ]*( [AP]M)? nightly\.cmd: '

work="$(mktemp -d "${TMPDIR:-/tmp}/fileshelf-publish-XXXXXX")"
readerPid=""
holderPid=""
cleanUp() {
  touch "$work/stop" "$work/release"
  [ -z "$readerPid" ] || wait "$readerPid" 2>/dev/null || true
  [ -z "$holderPid" ] || wait "$holderPid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanUp EXIT

tools="$work/the package"
cp -r "$package" "$tools"
cp "$standin/wcsrv2.dll" "$tools/"
program="$tools/fileshelf.exe"
data="$work/data folder"
www="$work/www data"
published="$www/fileshelf.db"
mkdir -p "$data" "$www"

# Night N's catalogue: 40 + 3N generated files from index 2N, so that each
# night updates, adds and deletes rows, and has a count of its own.
nightCount() { echo $((40 + 3 * $1)); }
export WILDCAT_CATALOGUE="$work/catalogue.json"
catalogueOf() {
  printf '{"generate": {"count": %d, "first": %d}}\n' \
    "$(nightCount "$1")" $((2 * $1)) >"$WILDCAT_CATALOGUE"
}

# Runs nightly.cmd with the given arguments; its console into $work/out,
# the data folder's log as LF into $work/log.
nightly() {
  local status=0
  "$repo/scripts/wine-run" "$(windowsPath "$tools/nightly.cmd")" "$@" \
    >"$work/out" 2>&1 || status=$?
  sed 's/\r$//' "$data/nightly.log" >"$work/log" 2>/dev/null || true
  return "$status"
}
# The lines of nightly.cmd's own in the log since `from` (a line number),
# the date taken off.
ownLines() {
  tail -n +"$1" "$work/log" | grep -E "$dated" | sed -E "s/$dated/nightly.cmd: /"
}
logLength() { wc -l <"$work/log" 2>/dev/null || echo 0; }
rows() { sqlite3 "$1" "select * from files order by fileid"; }
count() { sqlite3 "$1" "select count(*) from files"; }
publishedWin="$(windowsPath "$published")"
dataWin="$(windowsPath "$data")"

# --- The first night, then ten more while a page reads the copy ----------

catalogueOf 0
(cd "$data" && "$repo/scripts/wine-run" "$program" /q >/dev/null 2>&1) ||
  fail "/q in the data folder failed"
status=0
FILESHELF_TRIES=1 nightly "$dataWin" "$publishedWin" || status=$?
[ "$status" = 0 ] || fail "the first publish: status $status: $(cat "$work/out" "$work/log")"
expected="nightly.cmd: fileshelf.exe /u, run 1 of 1
nightly.cmd: the sync succeeded; copying fileshelf.db to $publishedWin.new
nightly.cmd: published $publishedWin
nightly.cmd: status 0"
[ "$(ownLines 1)" = "$expected" ] ||
  fail "the first publish, nightly.log:
$(cat "$work/log")"
[ "$(rows "$published")" = "$(rows "$data/fileshelf.db")" ] ||
  fail "the first publish: the copy's rows differ from fileshelf.db's"
[ ! -e "$published.new" ] || fail "the first publish left $published.new"

# The page: fileshelf.exe /s in the copy's folder, a read every 100 ms,
# each one's status, count and error text on a line of $work/reads. A run
# that printed nothing at all, not even the banner that every run of the
# program prints first, is a launch that Wine failed: it goes to
# $work/launches instead, counted but not held against the copy.
reader() {
  cd "$www"
  local next status
  next=$(date +%s%N)
  while [ ! -e "$work/stop" ]; do
    status=0
    "$repo/scripts/wine-run" "$program" /s "select count(*) as n from files" \
      >"$work/read.out" 2>"$work/read.err" || status=$?
    if [ "$status" != 0 ] && [ ! -s "$work/read.out" ] && [ ! -s "$work/read.err" ]; then
      echo "$status" >>"$work/launches"
    else
      printf '%s %s %s\n' "$status" \
        "$(tr -d '\r' <"$work/read.out" | sed -n 's/^ *n : //p')" \
        "$(tr -d '\r\n' <"$work/read.err")" >>"$work/reads"
    fi
    next=$((next + 100000000))
    local wait=$((next - $(date +%s%N)))
    [ "$wait" -le 0 ] || sleep "$(printf '0.%09d' "$wait")"
  done
}
reader &
readerPid=$!

nights=10
for night in $(seq 1 "$nights"); do
  catalogueOf "$night"
  from=$(($(logLength) + 1))
  status=0
  FILESHELF_TRIES=10 FILESHELF_PAUSE=1 nightly "$dataWin" "$publishedWin" ||
    status=$?
  [ "$status" = 0 ] ||
    fail "night $night: status $status: $(cat "$work/out"; tail -n +"$from" "$work/log")"
  if tail -n +"$from" "$work/log" | grep -q "database is locked"; then
    fail "night $night met a lock: $(tail -n +"$from" "$work/log")"
  fi
  # Retries are allowed here: the page may hold the copy at that moment.
  actual="$(ownLines "$from" | grep -v ' could not be replaced (a program holds it open); try ')"
  expected="nightly.cmd: fileshelf.exe /u, run 1 of 10
nightly.cmd: the sync succeeded; copying fileshelf.db to $publishedWin.new
nightly.cmd: published $publishedWin
nightly.cmd: status 0"
  [ "$actual" = "$expected" ] ||
    fail "night $night, nightly.log: $(tail -n +"$from" "$work/log")"
  [ "$(count "$data/fileshelf.db")" = "$(nightCount "$night")" ] ||
    fail "night $night: fileshelf.db holds $(count "$data/fileshelf.db") rows"
  [ "$(rows "$published")" = "$(rows "$data/fileshelf.db")" ] ||
    fail "night $night: the copy's rows differ from fileshelf.db's"
  # The page reads each night's copy a few times before the next night.
  readsBefore=$(wc -l <"$work/reads" 2>/dev/null || echo 0)
  tries=0
  while [ "$(wc -l <"$work/reads")" -lt $((readsBefore + 3)) ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || fail "night $night: the page stopped reading"
    sleep 0.1
  done
done
touch "$work/stop"
wait "$readerPid"
readerPid=""

# Every read a count of a night, in the order of the nights.
reads=$(wc -l <"$work/reads")
[ "$reads" -ge $((nights * 3)) ] || fail "the page read only $reads times"
awk -v nights="$nights" '
  BEGIN { for (n = 0; n <= nights; n++) night[40 + 3 * n] = n; last = 0 }
  $1 != 0 || NF != 2 || !($2 in night) { print "read " NR ": " $0; bad = 1; exit }
  night[$2] < last { print "read " NR " went back to an earlier night: " $0; bad = 1; exit }
  { last = night[$2] }
  END { exit bad }' "$work/reads" >"$work/badread" ||
  fail "the page: $(cat "$work/badread")"
seen=$(cut -d' ' -f2 "$work/reads" | sort -u | wc -l)
[ "$seen" = $((nights + 1)) ] || fail "the page saw $seen nights' counts"
launches=0
[ ! -f "$work/launches" ] || launches=$(wc -l <"$work/launches")
[ "$launches" -le $((reads / 10)) ] || fail "Wine failed $launches launches of the page"
echo "-- win$width publish: $nights nights with a page reading every 100 ms: $reads reads, $seen nights' counts seen, $(grep -c ' could not be replaced' "$work/log" || true) replacements tried again, $launches launches that Wine failed"

# --- A program that holds the copy open ------------------------------------

# Starts holdopen on the copy; returns once it holds it.
holder="$work/holdopen.exe"
"$(windowsTriplet "$width")-gcc-posix" -O1 -o "$holder" \
  "$repo/scripts/lib/holdopen.c" || fail "holdopen.c does not build"
hold() {
  rm -f "$work/release" "$work/holding"
  "$repo/scripts/wine-run" "$holder" "$publishedWin" \
    "$(windowsPath "$work/release")" 300 >"$work/holding" 2>&1 &
  holderPid=$!
  local tries=0
  until grep -q holding "$work/holding" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 1200 ] && kill -0 "$holderPid" 2>/dev/null ||
      fail "holdopen did not take the copy: $(cat "$work/holding")"
    sleep 0.1
  done
}
letGo() {
  touch "$work/release"
  wait "$holderPid" || fail "holdopen: $(cat "$work/holding")"
  holderPid=""
}

# Held until the log shows a refused replacement, then let go.
cp "$published" "$work/old.db"
catalogueOf 11
from=$(($(logLength) + 1))
hold
FILESHELF_TRIES=30 FILESHELF_PAUSE=1 nightly "$dataWin" "$publishedWin" \
  >/dev/null 2>&1 &
nightlyPid=$!
tries=0
until tail -n +"$from" "$data/nightly.log" 2>/dev/null | grep -q "could not be replaced"; do
  tries=$((tries + 1))
  [ "$tries" -lt 1200 ] && kill -0 "$nightlyPid" 2>/dev/null ||
    fail "held copy: no refused replacement was logged: $(tail -n +"$from" "$data/nightly.log")"
  sleep 0.1
done
cmp -s "$work/old.db" "$published" ||
  fail "held copy: the copy changed while it was held"
letGo
status=0
wait "$nightlyPid" || status=$?
sed 's/\r$//' "$data/nightly.log" >"$work/log"
[ "$status" = 0 ] || fail "held copy, let go: status $status: $(tail -n +"$from" "$work/log")"
actual="$(ownLines "$from")"
retries="$(grep -c ' could not be replaced (a program holds it open); try [0-9]* of 30 in 1 seconds$' <<<"$actual" || true)"
[ "$retries" -ge 1 ] && [ "$(grep -v ' could not be replaced' <<<"$actual")" = "nightly.cmd: fileshelf.exe /u, run 1 of 30
nightly.cmd: the sync succeeded; copying fileshelf.db to $publishedWin.new
nightly.cmd: published $publishedWin
nightly.cmd: status 0" ] || fail "held copy, let go, nightly.log: $(tail -n +"$from" "$work/log")"
grep -qF "nightly.cmd: $publishedWin could not be replaced (a program holds it open); try 2 of 30 in 1 seconds" <<<"$actual" ||
  fail "held copy: the first retry line: $actual"
[ "$(rows "$published")" = "$(rows "$data/fileshelf.db")" ] &&
  [ "$(count "$published")" = "$(nightCount 11)" ] ||
  fail "held copy, let go: the copy does not hold the night's rows"

# Held past the tries: the publish fails, the copy stays the earlier one.
cp "$published" "$work/old.db"
catalogueOf 12
from=$(($(logLength) + 1))
hold
status=0
FILESHELF_TRIES=2 FILESHELF_PAUSE=1 nightly "$dataWin" "$publishedWin" ||
  status=$?
letGo
[ "$status" = 1 ] || fail "held past the tries: status $status: $(tail -n +"$from" "$work/log")"
expected="nightly.cmd: fileshelf.exe /u, run 1 of 2
nightly.cmd: the sync succeeded; copying fileshelf.db to $publishedWin.new
nightly.cmd: $publishedWin could not be replaced (a program holds it open); try 2 of 2 in 1 seconds
nightly.cmd: the publish failed: $publishedWin could not be replaced in 2 tries; it holds an earlier copy
nightly.cmd: status 1"
[ "$(ownLines "$from")" = "$expected" ] ||
  fail "held past the tries, nightly.log: $(tail -n +"$from" "$work/log")"
cmp -s "$work/old.db" "$published" || fail "held past the tries: the copy changed"
[ ! -e "$published.new" ] || fail "held past the tries: $published.new was left"
[ "$(count "$data/fileshelf.db")" = "$(nightCount 12)" ] ||
  fail "held past the tries: the sync's own rows are not in fileshelf.db"

# --- Failures before the copy ----------------------------------------------

# A sync that fails: nothing published.
cp "$published" "$work/old.db"
rm "$tools/wcsrv2.dll"
from=$(($(logLength) + 1))
status=0
FILESHELF_TRIES=1 nightly "$dataWin" "$publishedWin" || status=$?
cp "$standin/wcsrv2.dll" "$tools/"
[ "$status" = 1 ] || fail "failed sync: status $status"
expected="nightly.cmd: fileshelf.exe /u, run 1 of 1
nightly.cmd: the sync failed; $publishedWin is unchanged
nightly.cmd: status 1"
[ "$(ownLines "$from")" = "$expected" ] ||
  fail "failed sync, nightly.log: $(tail -n +"$from" "$work/log")"
cmp -s "$work/old.db" "$published" || fail "failed sync: the copy changed"

# A copy that cannot be written (its folder does not exist).
missingWin="$(windowsPath "$work/no such folder/fileshelf.db")"
from=$(($(logLength) + 1))
status=0
FILESHELF_TRIES=1 nightly "$dataWin" "$missingWin" || status=$?
[ "$status" = 1 ] || fail "unwritable copy: status $status"
expected="nightly.cmd: fileshelf.exe /u, run 1 of 1
nightly.cmd: the sync succeeded; copying fileshelf.db to $missingWin.new
nightly.cmd: the publish failed: fileshelf.db could not be copied to $missingWin.new; $missingWin is unchanged
nightly.cmd: status 1"
[ "$(ownLines "$from")" = "$expected" ] ||
  fail "unwritable copy, nightly.log: $(tail -n +"$from" "$work/log")"

# The live file named as the copy: refused before anything runs.
cp "$data/fileshelf.db" "$work/live.db"
from=$(($(logLength) + 1))
status=0
nightly "$dataWin" "$dataWin\\FILESHELF.DB" || status=$?
[ "$status" = 1 ] || fail "live file as the copy: status $status"
grep -q "^nightly.cmd: PUBLISHED is the live database" "$work/out" ||
  fail "live file as the copy, console: $(cat "$work/out")"
[ "$(ownLines "$from" | tail -n 1)" = "nightly.cmd: status 1" ] &&
  ! tail -n +"$from" "$work/log" | grep -q "fileshelf.exe /u" ||
  fail "live file as the copy, nightly.log: $(tail -n +"$from" "$work/log")"
cmp -s "$work/live.db" "$data/fileshelf.db" || fail "live file as the copy: fileshelf.db changed"

# --- No data folder ---------------------------------------------------------

trace="$tools/nightly.log"
rm -f "$trace"
status=0
nightly "$(windowsPath "$work/no such folder")" "$publishedWin" || status=$?
[ "$status" = 1 ] || fail "missing data folder: status $status"
grep -qxF "nightly.cmd: cannot change to the data folder \"$(windowsPath "$work/no such folder")\"" \
  <(tr -d '\r' <"$work/out") || fail "missing data folder, console: $(cat "$work/out")"
[ "$(sed 's/\r$//' "$trace" | grep -E "$dated" | sed -E "s/$dated/nightly.cmd: /")" = \
  "nightly.cmd: cannot change to the data folder \"$(windowsPath "$work/no such folder")\"" ] ||
  fail "missing data folder: the trace in nightly.log beside nightly.cmd: $(cat "$trace" 2>/dev/null)"
status=0
nightly || status=$?
[ "$status" = 1 ] || fail "no argument: status $status"
grep -qxF "Usage: nightly.cmd DATAFOLDER [PUBLISHED]" <(tr -d '\r' <"$work/out") ||
  fail "no argument, console: $(cat "$work/out")"
[ "$(sed 's/\r$//' "$trace" | grep -E "$dated" | sed -E "s/$dated/nightly.cmd: /" | tail -n 1)" = \
  "nightly.cmd: no data folder given; Usage: nightly.cmd DATAFOLDER [PUBLISHED]" ] ||
  fail "no argument: the trace in nightly.log beside nightly.cmd: $(cat "$trace")"

echo "-- win$width publish: a held copy (tried again, then in place; held past the tries), a failed sync, an unwritable copy, the live file as the copy, no data folder, no argument: ok"
