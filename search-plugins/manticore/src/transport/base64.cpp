// Base64 by OpenSSL's EVP_EncodeBlock (OpenSSL is linked for TLS already).
#include "transport/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>

namespace msp::transport {

namespace {

std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// EVP_EncodeBlock takes an int length, so longer inputs go in pieces whose
// length is a multiple of 3: their encodings then join without padding between.
constexpr std::size_t kPiece = 3 * (std::size_t{1} << 20);

void append_base64(std::string_view bytes, std::string& out) {
  const std::size_t start = out.size();
  // One byte more for the NUL that EVP_EncodeBlock writes after its output.
  out.resize(start + encoded_size(bytes.size()) + 1);
  auto* to = reinterpret_cast<unsigned char*>(out.data() + start);
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t piece = std::min(kPiece, bytes.size() - done);
    to += EVP_EncodeBlock(to, from + done, static_cast<int>(piece));
    done += piece;
  }
  out.pop_back();
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(bytes, out);
  return out;
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.reserve(user.size() + 1 + password.size());
  credentials.append(user).push_back(':');
  credentials.append(password);
  std::string out = "Basic ";
  append_base64(credentials, out);
  return out;
}

}  // namespace msp::transport
