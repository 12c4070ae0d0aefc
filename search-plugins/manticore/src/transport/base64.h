// Base64 (RFC 4648, standard alphabet with "+" and "/", "=" padding) and the
// HTTP Basic authorization value built from it.
//
// Pure functions; safe from any number of threads.
#pragma once

#include <string>
#include <string_view>

namespace msp::transport {

std::string base64_encode(std::string_view bytes);

// "Basic " followed by the Base64 of `user`, a colon and `password`.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace msp::transport
