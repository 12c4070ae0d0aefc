# The transport layer: libcurl (OpenSSL build) for HTTP.
find_package(CURL REQUIRED)
msp_layer(transport DEPS msp_json CURL::libcurl)
