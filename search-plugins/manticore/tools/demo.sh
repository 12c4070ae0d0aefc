#!/usr/bin/env bash
# The main job of the plugin, shown through the command-line host: make a
# dataset's table, write a few documents, then search, count, scan and
# aggregate them, printing each request and its response envelope.
#
#   demo.sh HOST SEARCHD              a throwaway server: SEARCHD started in the
#                                     foreground on free loopback ports in a fresh
#                                     temporary folder, stopped and removed at the
#                                     end, also on Ctrl-C or a failure
#   demo.sh HOST --url URL [--reuse-table]
#                                     a server of the user's own: only the table
#                                     "impressions" is touched; it is made if
#                                     missing, refused if it holds documents
#                                     (unless --reuse-table), and the documents
#                                     written here are deleted again at the end
#   demo.sh HOST --recorded RECORDED_SERVER ANSWERS_DIR
#                                     no server at all: the same requests as with
#                                     --url go to the tests' scripted loopback
#                                     server (RECORDED_SERVER), which answers each
#                                     with what a real Manticore server answered to
#                                     exactly that request (ANSWERS_DIR/3[89]?-demo-*)
#
# HOST is the search-plugin program. The demonstration stops at the first
# request that fails (with --url, the documents it may have written are then
# deleted again). Exit status: 0 when every response was "ok", 1 when one was
# not (the one it stopped at), 2 when the server could not be started, does
# not answer the first question as expected (--url: unreachable, credentials
# refused), or the table is refused.
set -euo pipefail
. "$(dirname "$0")/searchd_config.sh"

host=$1
shift
table=impressions
url=
folder=
searchd_pid=

say() { echo "demo: $*" >&2; }

replay_pid=

cleanup() {
  stop_searchd
  if [ -n "$replay_pid" ]; then
    kill "$replay_pid" 2>/dev/null || true
    wait "$replay_pid" 2>/dev/null || true
    replay_pid=
  fi
  if [ -n "$folder" ]; then
    rm -rf "$folder"
    folder=
  fi
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT TERM

# Starts SEARCHD in a fresh folder; sets url. The server must hold its two
# ports alone (searchd starts without an error on a port that another server
# holds): on a collision it is stopped and started again on other ports.
start_server() {
  local searchd port attempt status
  # Absolute: the server runs in its own folder.
  searchd=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  folder=$(mktemp -d "${TMPDIR:-/tmp}/search-plugin-demo.XXXXXX")
  mkdir -p "$folder/data"
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$(free_port)
    status=0
    start_searchd "$searchd" "$folder" "$port" || status=$?
    if [ "$status" = 0 ]; then
      say "started $searchd on http://127.0.0.1:$port (folder $folder)"
      url=http://127.0.0.1:$port
      return 0
    fi
    [ "$status" = 1 ] || break
    say "another process listens on port $port or $((port + 1)); trying others"
  done
  say "the server did not start; its output:"
  tail -20 "$folder/searchd.out" "$folder/searchd.log" >&2 2>/dev/null || true
  exit 2
}

# Starts the recorded server on the demo's exchanges; sets url.
start_recorded() {
  local server=$1 answers=$2 i
  url=""
  folder=$(mktemp -d "${TMPDIR:-/tmp}/search-plugin-demo.XXXXXX")
  local files=("$answers"/3[89][0-9]-demo-*.txt)
  [ -f "${files[0]}" ] || { say "no recorded demo answers in $answers"; exit 2; }
  "$server" "${files[@]}" >"$folder/url" 2>"$folder/recorded.log" &
  replay_pid=$!
  for i in $(seq 100); do
    url=$(head -n 1 "$folder/url" 2>/dev/null || true)
    [ -z "$url" ] || break
    kill -0 "$replay_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$url" ]; then
    say "the recorded server did not start:"
    cat "$folder/recorded.log" >&2
    exit 2
  fi
  say "no Manticore server given: the requests below go to the tests' scripted server at $url, which answers each with what a real Manticore Search 29.2.2 answered to exactly that request"
}

# Stops the recorded server: every exchange must have gone as recorded.
finish_recorded() {
  local status=0
  kill -TERM "$replay_pid" 2>/dev/null || true
  wait "$replay_pid" || status=$?
  replay_pid=
  if [ "$status" != 0 ]; then
    say "the requests were not the recorded ones:"
    cat "$folder/recorded.log" >&2
    all_ok=0
  fi
  say "to run this against a real server: MANTICORE_SEARCHD=/path/to/searchd ./dev run, or ./dev run --url http://HOST:9308 (the README says how to get one)"
}

all_ok=1
mode=
upsert_sent=0

# run REQUEST: prints the request and its envelope; stops at a failure.
run() {
  echo "request:  $1"
  local out status=0
  out=$("$host" --url "$url" "$1") || status=$?
  echo "response: $out"
  echo
  if [ "$status" != 0 ]; then
    say "stopping: the request above failed"
    if [ "$mode" = url ] && [ "$upsert_sent" = 1 ]; then
      say "deleting the documents 1 to 5 that it may have written"
      for id in 1 2 3 4 5; do ask "{\"operation\":\"delete\",\"dataset\":\"$table\",\"id\":\"$id\"}" >/dev/null; done
    fi
    exit 1
  fi
}

# The response of REQUEST alone, for the checks before the demonstration.
ask() { "$host" --url "$url" "$1" || true; }

recorded=0
case "${1:-}" in
  --recorded)
    [ $# -ge 3 ] || { say "--recorded needs RECORDED_SERVER ANSWERS_DIR"; exit 2; }
    recorded=1
    mode=recorded
    start_recorded "$2" "$3"
    run "{\"operation\":\"schema_status\",\"dataset\":\"$table\"}"
    ;;
  --url)
    [ $# -ge 2 ] || { say "--url needs a URL"; exit 2; }
    url=$2
    mode=url
    reuse=0
    [ "${3:-}" = --reuse-table ] && reuse=1
    say "using the table $table on $url (nothing else is touched)"
    status=$(ask "{\"operation\":\"schema_status\",\"dataset\":\"$table\"}")
    case "$status" in
      *'"exists":true'*)
        n=$(ask "{\"operation\":\"count\",\"dataset\":\"$table\"}" | sed -n 's/.*"count":\([0-9]*\).*/\1/p')
        if [ "${n:-1}" != 0 ] && [ "$reuse" = 0 ]; then
          say "the table $table holds ${n:-some} documents: not writing into it (add --reuse-table to write"
          say "documents 1 to 5 into it anyway; they are deleted again at the end)"
          exit 2
        fi
        ;;
      # A missing table is an "ok" answer with the server's "no such table"
      # inside; any other error there (401, unreachable) ends the demonstration.
      *'"status":"ok"'*"no such table '$table'"*) ;;
      *) say "the server does not answer as expected: $status"; exit 2 ;;
    esac
    ;;
  *)
    start_server "$1"
    ;;
esac

run "{\"operation\":\"ensure_schema\",\"dataset\":\"$table\"}"
upsert_sent=1
run "{\"operation\":\"upsert\",\"dataset\":\"$table\",\"documents\":[
{\"id\":\"1\",\"source\":{\"kind\":\"post\",\"keyword\":\"cats\",\"rank\":5,\"created_at\":1700000001}},
{\"id\":\"2\",\"source\":{\"kind\":\"story\",\"keyword\":\"dogs\",\"rank\":3,\"created_at\":1700000002}},
{\"id\":\"3\",\"source\":{\"kind\":\"post\",\"keyword\":\"birds\",\"rank\":9,\"created_at\":1700000003}},
{\"id\":\"4\",\"source\":{\"kind\":\"reel\",\"keyword\":\"cats\",\"rank\":1,\"created_at\":1700000004}},
{\"id\":\"5\",\"source\":{\"kind\":\"post\",\"keyword\":\"fish\",\"rank\":7,\"created_at\":1700000005}}]}"
run "{\"operation\":\"search\",\"dataset\":\"$table\",\"query\":{\"filter\":{\"kind\":\"condition\",\"field\":\"kind\",\"op\":\"eq\",\"value\":\"post\"},\"sort\":[{\"field\":\"rank\",\"descending\":true}],\"fields\":[\"kind\",\"rank\"]}}"
run "{\"operation\":\"count\",\"dataset\":\"$table\",\"query\":{\"filter\":{\"kind\":\"condition\",\"field\":\"rank\",\"op\":\"gte\",\"value\":5}}}"
run "{\"operation\":\"scan\",\"dataset\":\"$table\",\"query\":{\"limit\":3,\"fields\":[\"keyword\"]}}"
run "{\"operation\":\"scan\",\"dataset\":\"$table\",\"query\":{\"limit\":3,\"fields\":[\"keyword\"],\"cursor\":\"3\"}}"
run "{\"operation\":\"aggregate\",\"dataset\":\"$table\",\"query\":{\"aggregations\":[{\"name\":\"total_rank\",\"operation\":\"sum\",\"field\":\"rank\"},{\"name\":\"best\",\"operation\":\"max\",\"field\":\"rank\"},{\"name\":\"mean\",\"operation\":\"avg\",\"field\":\"rank\"}]}}"
if [ -z "$searchd_pid" ]; then
  for id in 1 2 3 4 5; do run "{\"operation\":\"delete\",\"dataset\":\"$table\",\"id\":\"$id\"}"; done
fi
[ "$recorded" = 0 ] || finish_recorded
[ "$all_ok" = 1 ]
