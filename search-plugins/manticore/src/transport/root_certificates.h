// The root certificates that https connections are verified against: the
// public web certificate authorities of Debian's ca-certificates bundle,
// compiled into the library at build time so that no certificate store of the
// system is consulted at run time.
//
// Constant data; safe from any number of threads.
#pragma once

#include <string_view>

namespace msp::transport {

// The PEM text of every root certificate, concatenated.
std::string_view root_certificates_pem();

}  // namespace msp::transport
