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
# HTTP, each HTTP port plus 1 for the MySQL protocol. The front reaches the
# shards' HTTP ports, which also speak the protocol between servers.
# SEARCHD: the server binary (default: ../shared/manticore-server/searchd
# beside the project). SEARCH_PLUGIN: the command-line host (default: the one
# in the build folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/searchd_config.sh"
project=$(cd "$here/../../../.." && pwd)
SEARCHD=${SEARCHD:-$project/../shared/manticore-server/searchd}
SEARCH_PLUGIN=${SEARCH_PLUGIN:-$project/build/search-plugins/manticore/tools/search-plugin}
FRONT_PORT=${FRONT_PORT:-9308}
SHARD1_PORT=${SHARD1_PORT:-9318}
SHARD2_PORT=${SHARD2_PORT:-9328}
NODES=(shard1 shard2 front)

port_of() {
  case "$1" in shard1) echo "$SHARD1_PORT" ;; shard2) echo "$SHARD2_PORT" ;; front) echo "$FRONT_PORT" ;; esac
}

# write_config DIR NODE: the node's folder and configuration.
write_config() {
  mkdir -p "$1/$2/data"
  write_searchd_config "$1/$2/manticore.conf" "$1/$2" "$(port_of "$2")"
}

sql() {  # sql PORT STATEMENT
  curl -fsS "http://127.0.0.1:$1/sql?mode=raw" --data-urlencode "query=$2"
  echo
}

wait_ready() {  # wait_ready PORT
  local i
  for i in $(seq 100); do
    if curl -fsS -o /dev/null "http://127.0.0.1:$1/" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "cluster.sh: the server on port $1 did not answer" >&2
  return 1
}

start() {
  local dir=$1 node table
  shift
  [ $# -gt 0 ] || set -- impressions
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  for node in "${NODES[@]}"; do
    write_config "$dir" "$node"
    (cd "$dir/$node" && "$SEARCHD" --config "$dir/$node/manticore.conf" >"$dir/$node/searchd.out")
  done
  for node in "${NODES[@]}"; do wait_ready "$(port_of "$node")"; done
  for table in "$@"; do
    for node in shard1 shard2; do
      "$SEARCH_PLUGIN" --config "{\"url\":\"http://127.0.0.1:$(port_of "$node")\"}" \
        "{\"operation\":\"ensure_schema\",\"dataset\":\"$table\"}"
    done
    sql "$FRONT_PORT" "CREATE TABLE $table type='distributed' agent='127.0.0.1:$SHARD1_PORT:$table' agent='127.0.0.1:$SHARD2_PORT:$table'"
  done
  echo "front: http://127.0.0.1:$FRONT_PORT, shards: http://127.0.0.1:$SHARD1_PORT and http://127.0.0.1:$SHARD2_PORT"
}

stop() {
  local dir=$1 node
  for node in "${NODES[@]}"; do
    if [ -f "$dir/$node/manticore.conf" ]; then
      "$SEARCHD" --config "$dir/$node/manticore.conf" --stopwait >/dev/null 2>&1 || true
    fi
  done
}

case "${1:-}" in
  start) shift; [ $# -ge 1 ] || { echo "usage: cluster.sh start DIR [TABLE...]" >&2; exit 2; }; start "$@" ;;
  stop) [ $# -eq 2 ] || { echo "usage: cluster.sh stop DIR" >&2; exit 2; }; stop "$2" ;;
  *) echo "usage: cluster.sh start DIR [TABLE...] | stop DIR" >&2; exit 2 ;;
esac
