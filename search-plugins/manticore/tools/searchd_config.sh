# Sourced by the scripts that start Manticore servers of their own (tools/demo.sh,
# examples/distributed/cluster.sh): the one configuration they write.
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
