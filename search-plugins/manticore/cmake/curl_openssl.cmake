# The transport hands libcurl its root certificates through the SSL context
# callback (CURLOPT_SSL_CTX_FUNCTION), where it treats the context as an OpenSSL
# SSL_CTX of the OpenSSL it links itself. With any other TLS backend libcurl
# refuses that callback and every search_plugin_init fails, so the
# configuration refuses such a libcurl right away.
#
# The check builds and runs a small program against CURL::libcurl that prints
# the backend the library reports at run time (curl_version_info's
# ssl_version): the very library the plugin links, whatever curl-config or
# pkg-config say about the installed development files. Expects CURL::libcurl
# and OPENSSL_VERSION (find_package(CURL) and find_package(OpenSSL)).
#
# The answer is kept in the cache for the library, headers and compiler it was
# found for; changing any of them checks again.

get_target_property(msp_curl_location CURL::libcurl LOCATION)
set(msp_curl_key "${msp_curl_location}|${CURL_INCLUDE_DIRS}|${CMAKE_C_COMPILER}|${CMAKE_C_FLAGS}")

if(NOT MSP_CURL_OPENSSL_CHECKED STREQUAL msp_curl_key)
  set(msp_curl_fix "Install libcurl4-openssl-dev (Debian), or point CURL_INCLUDE_DIR and CURL_LIBRARY at a libcurl built with OpenSSL.")
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "Cross-compiling: cannot check that libcurl uses OpenSSL for TLS; the transport needs it.")
  else()
    message(CHECK_START "Checking libcurl's TLS backend")
    # The fuzz build compiles everything, this program too, with AddressSanitizer;
    # what libcurl and OpenSSL keep until exit is no failure of libcurl's backend.
    if(DEFINED ENV{ASAN_OPTIONS})
      set(msp_saved_asan_options "$ENV{ASAN_OPTIONS}")
    endif()
    set(ENV{ASAN_OPTIONS} "detect_leaks=0")
    try_run(msp_curl_run msp_curl_compiled
      SOURCE_FROM_CONTENT msp_curl_tls_backend.c [[
#include <curl/curl.h>
#include <stdio.h>

int main(void) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  printf("version=%s\nssl=%s\n", info->version, info->ssl_version ? info->ssl_version : "none");
  return 0;
}
]]
      NO_CACHE
      LINK_LIBRARIES CURL::libcurl
      COMPILE_OUTPUT_VARIABLE msp_curl_compile_output
      RUN_OUTPUT_STDOUT_VARIABLE msp_curl_output)
    if(DEFINED msp_saved_asan_options)
      set(ENV{ASAN_OPTIONS} "${msp_saved_asan_options}")
    else()
      unset(ENV{ASAN_OPTIONS})
    endif()

    if(NOT msp_curl_compiled)
      message(CHECK_FAIL "not built")
      message(FATAL_ERROR "Cannot build a program against libcurl (${msp_curl_location}) "
                          "to check its TLS backend:\n${msp_curl_compile_output}\n${msp_curl_fix}")
    endif()
    if(NOT msp_curl_run EQUAL 0)
      message(CHECK_FAIL "did not run")
      message(FATAL_ERROR "A program built against libcurl (${msp_curl_location}) to check its TLS "
                          "backend did not run (${msp_curl_run}).\n${msp_curl_fix}")
    endif()
    string(REGEX MATCH "version=([^\n]*)" _ "${msp_curl_output}")
    set(msp_curl_version "${CMAKE_MATCH_1}")
    string(REGEX MATCH "ssl=([^\n]*)" _ "${msp_curl_output}")
    set(msp_curl_ssl "${CMAKE_MATCH_1}")

    # A build with several backends lists the ones not in use in parentheses,
    # so the one in use comes first.
    if(NOT msp_curl_ssl MATCHES "^OpenSSL/([0-9]+)")
      message(CHECK_FAIL "${msp_curl_ssl}")
      message(FATAL_ERROR "libcurl must be built with OpenSSL (Debian: libcurl4-openssl-dev): the "
                          "transport installs its root certificates through libcurl's SSL context callback, "
                          "which needs the OpenSSL backend. Found ${msp_curl_location} "
                          "(libcurl ${msp_curl_version}) with TLS backend: ${msp_curl_ssl}.\n${msp_curl_fix}")
    endif()
    # The context libcurl passes is used with the OpenSSL the plugin links.
    set(msp_curl_openssl_major "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[0-9]+" msp_openssl_major "${OPENSSL_VERSION}")
    if(NOT msp_curl_openssl_major STREQUAL msp_openssl_major)
      message(CHECK_FAIL "${msp_curl_ssl}")
      message(FATAL_ERROR "libcurl (${msp_curl_location}) uses ${msp_curl_ssl}, but the plugin builds "
                          "against OpenSSL ${OPENSSL_VERSION}: the SSL context libcurl hands over must come "
                          "from the same OpenSSL major version. Point OPENSSL_ROOT_DIR or CURL_LIBRARY at "
                          "matching builds.")
    endif()
    message(CHECK_PASS "${msp_curl_ssl}")
    set(MSP_CURL_OPENSSL_CHECKED "${msp_curl_key}" CACHE INTERNAL
        "libcurl, headers and compiler last found to use OpenSSL for TLS")
  endif()
  unset(msp_curl_fix)
  unset(msp_saved_asan_options)
  unset(msp_curl_run)
  unset(msp_curl_compiled)
  unset(msp_curl_compile_output)
  unset(msp_curl_output)
  unset(msp_curl_version)
  unset(msp_curl_ssl)
  unset(msp_curl_openssl_major)
  unset(msp_openssl_major)
endif()
unset(msp_curl_location)
unset(msp_curl_key)
