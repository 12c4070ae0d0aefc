#!/usr/bin/env bash
# A small Manticore distribution to point the plugin at: two shard servers and
# a front server whose distributed tables have both shards as agents.
#
#   cluster.sh start DIR [TABLE...]   write the configurations into DIR, start
#                                     the three servers, make each TABLE (default
#                                     impressions) on both shards with the
#                                     plugin's "ensure_schema" and a distributed
#                                     table of that name on the front
#   cluster.sh stop DIR               stop the three servers (the data stays in DIR)
#
# Ports: FRONT_PORT (default 9308), SHARD1_PORT (9318), SHARD2_PORT (9328) for
# HTTP, each HTTP port plus 1 for the MySQL protocol. searchd starts without an
# error on a port that another server holds and then shares it, so each
# server is checked to hold its ports alone; a node whose port is taken moves
# to free ports, said on standard error, and the ports in use are in
# DIR/ports. The front reaches the shards' HTTP ports, which also speak the
# protocol between servers.
# SEARCHD: the server binary (default: searchd on the PATH, as Manticore's own
# packages install it; none comes with this project). SEARCH_PLUGIN: the
# command-line host (default: the one in the build folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/searchd_config.sh"
project=$(cd "$here/../../../.." && pwd)
SEARCHD=${SEARCHD:-$(command -v searchd || true)}
SEARCH_PLUGIN=${SEARCH_PLUGIN:-$project/build/search-plugins/manticore/tools/search-plugin}
FRONT_PORT=${FRONT_PORT:-9308}
SHARD1_PORT=${SHARD1_PORT:-9318}
SHARD2_PORT=${SHARD2_PORT:-9328}
NODES=(shard1 shard2 front)

declare -A PORTS=([shard1]=$SHARD1_PORT [shard2]=$SHARD2_PORT [front]=$FRONT_PORT)

sql() {  # sql PORT STATEMENT
  curl -fsS "http://127.0.0.1:$1/sql?mode=raw" --data-urlencode "query=$2"
  echo
}

# start_node DIR NODE: starts the node on its port, or on free ones when that
# is taken; sets PORTS[NODE] to the port it holds.
start_node() {
  local dir=$1 node=$2 port=${PORTS[$2]} attempt status
  mkdir -p "$dir/$node/data"
  for attempt in 1 2 3 4 5 6 7 8; do
    status=0
    start_searchd "$SEARCHD" "$dir/$node" "$port" detached || status=$?
    if [ "$status" = 0 ]; then
      echo "$searchd_pid" >"$dir/$node/server.pid"
      [ "$port" = "${PORTS[$node]}" ] || echo "cluster.sh: port ${PORTS[$node]} or $((PORTS[$node] + 1)) is taken; $node listens on $port" >&2
      PORTS[$node]=$port
      return 0
    fi
    [ "$status" = 1 ] || break
    port=$(free_port)
  done
  echo "cluster.sh: $node did not start; its output:" >&2
  tail -20 "$dir/$node/searchd.out" "$dir/$node/searchd.log" >&2 2>/dev/null || true
  return 1
}

start() {
  local dir=$1 node table
  shift
  [ $# -gt 0 ] || set -- impressions
  if [ -z "$SEARCHD" ] || [ ! -x "$SEARCHD" ]; then
    echo "cluster.sh: no Manticore server binary: set SEARCHD=/path/to/searchd (Manticore Search 29)" >&2
    exit 2
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  for node in "${NODES[@]}"; do start_node "$dir" "$node"; done
  printf 'FRONT_PORT=%s\nSHARD1_PORT=%s\nSHARD2_PORT=%s\n' "${PORTS[front]}" "${PORTS[shard1]}" "${PORTS[shard2]}" >"$dir/ports"
  for table in "$@"; do
    for node in shard1 shard2; do
      "$SEARCH_PLUGIN" --config "{\"url\":\"http://127.0.0.1:${PORTS[$node]}\"}" \
        "{\"operation\":\"ensure_schema\",\"dataset\":\"$table\"}"
    done
    sql "${PORTS[front]}" "CREATE TABLE $table type='distributed' agent='127.0.0.1:${PORTS[shard1]}:$table' agent='127.0.0.1:${PORTS[shard2]}:$table'"
  done
  echo "front: http://127.0.0.1:${PORTS[front]}, shards: http://127.0.0.1:${PORTS[shard1]} and http://127.0.0.1:${PORTS[shard2]}"
}

# Stops each node's server, the process start recorded, when it is still
# that server (its command line names the node's configuration).
stop() {
  local dir=$1 node pid i
  for node in "${NODES[@]}"; do
    [ -f "$dir/$node/server.pid" ] || continue
    pid=$(cat "$dir/$node/server.pid")
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/$node/manticore.conf"; then
      kill "$pid" 2>/dev/null || true
      for i in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/$node/server.pid"
  done
}

case "${1:-}" in
  start) shift; [ $# -ge 1 ] || { echo "usage: cluster.sh start DIR [TABLE...]" >&2; exit 2; }; start "$@" ;;
  stop) [ $# -eq 2 ] || { echo "usage: cluster.sh stop DIR" >&2; exit 2; }; stop "$(cd "$2" && pwd)" ;;
  *) echo "usage: cluster.sh start DIR [TABLE...] | stop DIR" >&2; exit 2 ;;
esac
