# A Wine prefix and its Wine server, for wine-run (sourced there, after it
# has set wine, bits and WINEPREFIX); sets server, the wineserver of that
# Wine, and gives
#   preparePrefix PREFIX  sets PREFIX up when it is missing
#   serverNow             the prefix's server as it is now, or ""
#   startServer LINGER    starts the prefix's server and Wine's services
#   serverForRun          the server that a run starts with: the one that
#                         runs, else one started here; prints serverNow's
#                         answer
# Nothing here runs a program of the build.

server="$(dirname "$wine")/wineserver"
[ -x "$server" ] || server="$(command -v wineserver || true)"

# Sets up the prefix $1 when it is missing: the checkout's with wineboot,
# a script run's as a copy of the checkout's (made first where missing).
# The copy links the two large folders of Wine's own programs and
# libraries, which Wine only reads, and copies the rest (the registry and
# the settings it rewrites). The lock's descriptor is closed for every
# program started under it: a server that kept it would hold the lock for
# as long as it runs.
preparePrefix() {
  local prefix="$1" template
  [ -f "$prefix/system.reg" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    [ -f "$prefix/system.reg" ] && exit 0
    template="$(checkoutWinePrefix "$bits")"
    if [ "$prefix" = "$template" ]; then
      WINEPREFIX="$prefix" "$wine" wineboot -i >/dev/null 2>&1 9>&- || true
      [ -n "$server" ] && WINEPREFIX="$prefix" "$server" -w 9>&- || true
    else
      preparePrefix "$template" 9>&-
      rm -rf "$prefix.part"
      mkdir -p "$prefix.part"
      local system=(drive_c/windows/system32 drive_c/windows/syswow64)
      tar -C "$template" --exclude=./wineserver \
        "${system[@]/#/--exclude=./}" -cf - . | tar -C "$prefix.part" -xf -
      local folder
      for folder in "${system[@]}"; do
        [ -d "$template/$folder" ] || continue
        # Copied where links cannot be made (another file system).
        cp -al "$template/$folder" "$prefix.part/$folder" 2>/dev/null || {
          rm -rf "$prefix.part/$folder"
          cp -a "$template/$folder" "$prefix.part/$folder"
        }
      done
      mv "$prefix.part" "$prefix"
    fi
  ) 9>"$prefix.lock"
}
# The prefix's Wine server as it is now: "FOLDER SERVER SERVICES", or ""
# when none serves. FOLDER is the server's folder (named after the prefix's
# device and inode), with its socket and the lock file that SERVER, the
# server's process, holds; SERVICES is the process of Wine's service
# manager (services.exe, whose folder is the prefix's C:\windows). A
# server that is being stopped ends the service manager together with
# every program it runs, and ends itself (and removes its socket) only
# later, after saving the registry, most of a second: the same three after
# a run mean the same server, still serving. The last answer is kept in
# PREFIX.server and checked again with no program started, since this runs
# twice for every program.
serverNow() {
  local folder server services lock inode windows pid
  windows="$WINEPREFIX/drive_c/windows"
  if read -r folder server services 2>/dev/null <"$WINEPREFIX.server" &&
     serving "$folder" "$server" "$services"; then
    echo "$folder $server $services"
    return 0
  fi
  folder="$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
  for lock in /tmp/wine-*/"$folder"/lock /tmp/.wine-"$(id -u)"/"$folder"/lock; do
    [ -e "$lock" ] || continue
    folder="$(dirname "$lock")"
    inode="$(stat -c %i "$lock")"
    server="$(awk -v inode="$inode" \
      '$5 ~ /^[0-9]+$/ && $6 ~ (":" inode "$") { print $5; exit }' /proc/locks)"
    for pid in $(pgrep -f 'services\.exe' || true); do
      if [[ "/proc/$pid/cwd" -ef "$windows" ]]; then services="$pid"; fi
    done
    if [ -n "$server" ] && [ -n "$services" ] &&
       serving "$folder" "$server" "$services"; then
      echo "$folder $server $services" | tee "$WINEPREFIX.server"
    fi
    return 0
  done
}
# Whether the server of folder $1, process $2, serves with its service
# manager $3: the socket is there and both processes still run in their
# folders (an ended process has none).
serving() {
  [ -n "$3" ] && [ -S "$1/socket" ] && [[ "/proc/$2/cwd" -ef "$1" ]] &&
    [[ "/proc/$3/cwd" -ef "$WINEPREFIX/drive_c/windows" ]]
}

# A wineserver that stays up between programs: without it each program
# that starts while the last one's server is shutting down can fail before
# it runs. Wine's own service processes start with the first program and
# live as long as the server: start them here, on /dev/null, so that they
# hold no program's output open. $1: how long the server stays after its
# last program ends ("" for as long as it is not stopped).
startServer() {
  "$server" -p"$1" </dev/null >/dev/null 2>&1 || return $?
  "$wine" wineboot </dev/null >/dev/null 2>&1
}

# The server a run starts with: the one that runs, else one started here
# that ends by itself a while after its last program. It is started (or
# its service manager is) under the prefix's lock, once for all the
# programs that ctest starts at the same moment.
serverForRun() {
  local now
  now="$(serverNow)"
  if [ -z "$now" ]; then
    (
      flock 9
      [ -n "$(serverNow)" ] || startServer 10 9>&-
    ) 9>"$WINEPREFIX.lock" || true
    now="$(serverNow)"
  fi
  echo "$now"
}
