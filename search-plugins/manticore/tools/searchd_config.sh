# Sourced by the scripts that start Manticore servers of their own (tools/demo.sh,
# examples/distributed/cluster.sh): the one configuration they write, and the
# one way they start a server: on ports that it holds alone.
#
# write_searchd_config FILE FOLDER PORT: RT mode (no table sections), HTTP on
# 127.0.0.1:PORT, the MySQL protocol on PORT + 1, every file in FOLDER, no
# helper process, no telemetry.
write_searchd_config() {
  local file=$1 folder=$2 port=$3
  cat >"$file" <<CONF
searchd {
    listen    = 127.0.0.1:$port:http
    listen    = 127.0.0.1:$((port + 1)):mysql41
    pid_file  = $folder/searchd.pid
    log       = $folder/searchd.log
    query_log = $folder/query.log
    data_dir  = $folder/data
    buddy_path =
    telemetry = 0
}
CONF
}

# searchd_port_state PID PORT...: prints "ours" when process PID listens on
# every PORT and nothing else does, "shared" when another process listens on
# any of them, "none" otherwise (not listening yet). searchd binds with
# SO_REUSEPORT, so a second server on a port that another holds starts without
# an error and the kernel then splits the connections between the two: only
# the owners of the listening sockets tell. The listeners are read before the
# process's files, so a socket it opens in between cannot pass for another's.
searchd_port_state() {
  local pid=$1 port hex inodes="" inode own state=ours
  shift
  for port in "$@"; do
    hex=$(printf '%04X' "$port")
    inodes="$inodes $port:$(awk -v p="$hex" 'FNR > 1 && $4 == "0A" { n = split($2, a, ":"); if (a[n] == p) printf "%s,", $10 }' \
      /proc/net/tcp /proc/net/tcp6 2>/dev/null)"
  done
  own=" $(for inode in /proc/"$pid"/fd/*; do readlink "$inode" 2>/dev/null; done |
    sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')"
  for port in $inodes; do
    [ -n "${port#*:}" ] || { state=none; continue; }
    for inode in $(echo "${port#*:}" | tr ',' ' '); do
      case "$own" in *" $inode "*) ;; *) echo shared; return 0 ;; esac
    done
  done
  echo "$state"
}

# port_in_use PORT: whether anything listens on TCP PORT of loopback now.
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# start_searchd SEARCHD FOLDER PORT [detached]: writes FOLDER/manticore.conf
# for PORT, starts SEARCHD with it in the foreground of a background job (in a
# session of its own with "detached", so it outlives the script and its
# terminal), and waits until it accepts connections on ports that are its own
# alone. Sets searchd_pid. Returns 0 when the server runs; 1 on a port
# collision, the server stopped again (try other ports); 2 when it failed
# otherwise (its output is in FOLDER/searchd.out and FOLDER/searchd.log).
start_searchd() {
  local searchd=$1 folder=$2 port=$3 detached=${4:-} i state shared_before=0
  write_searchd_config "$folder/manticore.conf" "$folder" "$port"
  if [ "$detached" = detached ]; then
    (cd "$folder" && exec setsid "$searchd" --config "$folder/manticore.conf" --nodetach \
      >"$folder/searchd.out" 2>&1 </dev/null) &
  else
    (cd "$folder" && exec "$searchd" --config "$folder/manticore.conf" --nodetach >"$folder/searchd.out" 2>&1 </dev/null) &
  fi
  searchd_pid=$!
  for i in $(seq 600); do
    if ! kill -0 "$searchd_pid" 2>/dev/null; then
      wait "$searchd_pid" 2>/dev/null || true
      searchd_pid=
      # A port held by a process that does not share it (a listener, or a
      # connection's own end) stops the server.
      if port_in_use "$port" || port_in_use "$((port + 1))" ||
        grep -qi "address already in use" "$folder/searchd.out" "$folder/searchd.log" 2>/dev/null; then
        return 1
      fi
      return 2
    fi
    state=$(searchd_port_state "$searchd_pid" "$port" "$((port + 1))")
    if [ "$state" = shared ]; then
      # Seen twice in a row: a socket closing at that moment is no collision.
      if [ "$shared_before" = 1 ]; then
        stop_searchd
        return 1
      fi
      shared_before=1
    else
      shared_before=0
    fi
    if [ "$state" = ours ] && grep -q "accepting connections" "$folder/searchd.log" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  stop_searchd
  return 2
}

# stop_searchd: stops the server start_searchd started (SIGTERM, then SIGKILL
# after 30 seconds) and waits for it.
stop_searchd() {
  [ -n "${searchd_pid:-}" ] || return 0
  kill "$searchd_pid" 2>/dev/null || true
  local i
  for i in $(seq 300); do
    kill -0 "$searchd_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$searchd_pid" 2>/dev/null || true
  wait "$searchd_pid" 2>/dev/null || true
  searchd_pid=
}

# free_port: a loopback port that nothing listens on now, nor on the one
# after it (the server's start shows whether they are still free).
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! port_in_use "$port" && ! port_in_use "$((port + 1))"; then
      echo "$port"
      return
    fi
  done
}
