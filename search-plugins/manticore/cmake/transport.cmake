# The transport layer: libcurl (OpenSSL build) for HTTP, with the root
# certificates of Debian's ca-certificates bundle compiled into the library.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/curl_openssl.cmake)
msp_layer(transport DEPS msp_json msp_base CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ${CMAKE_DL_LIBS})

set(MSP_ROOT_CERTIFICATES "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the root certificates built into the library")
if(NOT EXISTS "${MSP_ROOT_CERTIFICATES}")
  message(FATAL_ERROR "Root certificate bundle not found: ${MSP_ROOT_CERTIFICATES} (install ca-certificates)")
endif()
# Re-run the configuration, and so regenerate the data, when the bundle changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MSP_ROOT_CERTIFICATES}")

file(READ "${MSP_ROOT_CERTIFICATES}" msp_roots_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," msp_roots_bytes "${msp_roots_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" msp_roots_bytes "${msp_roots_bytes}")
# file(CONFIGURE) writes only when the text changed, so an unchanged bundle
# causes no rebuild.
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/root_certificates_data.cpp" CONTENT
"// Generated at configure time from ${MSP_ROOT_CERTIFICATES}; do not edit.
#include \"transport/root_certificates.h\"

namespace msp::transport {

namespace {

constexpr unsigned char kRootCertificates[] = {
@msp_roots_bytes@
};

}  // namespace

std::string_view root_certificates_pem() {
  return std::string_view(reinterpret_cast<const char*>(kRootCertificates), sizeof kRootCertificates);
}

}  // namespace msp::transport
" @ONLY)
target_sources(msp_transport PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated/root_certificates_data.cpp")
unset(msp_roots_hex)
unset(msp_roots_bytes)
