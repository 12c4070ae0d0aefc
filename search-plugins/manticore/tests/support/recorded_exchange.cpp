#include "support/recorded_exchange.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace msp::testing {

std::optional<RecordedExchange> read_exchange(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  RecordedExchange exchange;
  exchange.file = path;
  bool has_request = false;
  std::size_t ndjson_lines = 0;  // lines still to come of an NDJSON body
  std::size_t ndjson_shown = 0;
  for (std::string line; std::getline(in, line) && line != "### RESPONSE:";) {
    if (ndjson_lines > 0 && !line.starts_with("###")) {
      exchange.body += line + "\n";
      --ndjson_lines;
      continue;
    }
    if (ndjson_lines > 0) break;  // the body ended early
    if (line.starts_with("### REQUEST: ")) {
      std::istringstream words(line.substr(13));
      has_request = static_cast<bool>(words >> exchange.method >> exchange.target);
    } else if (line.starts_with("### HEADER: ")) {
      const std::string header = line.substr(12);
      const std::size_t colon = header.find(':');
      std::string name = header.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t value = header.find_first_not_of(' ', colon + 1);
      exchange.headers.emplace_back(std::move(name), value == std::string::npos ? "" : header.substr(value));
    } else if (line.starts_with("### BODY: ")) {
      exchange.body = line.substr(10);
    } else if (line.starts_with("### BODY (")) {
      ndjson_lines = ndjson_shown = std::stoul(line.substr(10));
    }
  }
  if (ndjson_lines > 0) {
    error = path + ": the body of " + std::to_string(ndjson_shown) + " lines is not shown whole";
    return std::nullopt;
  }
  if (!has_request) {
    error = path + ": no \"### REQUEST: METHOD TARGET\" line";
    return std::nullopt;
  }
  try {
    exchange.reply = Reply::recorded_at(path);
  } catch (const std::runtime_error& e) {
    error = e.what();
    return std::nullopt;
  }
  return exchange;
}

std::optional<std::string> RecordedExchange::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

RecordedExchange recorded_exchange(std::string_view file) {
  std::string error;
  auto exchange = read_exchange(std::string(MSP_TEST_DATA_DIR) + "/manticore-answers/" + std::string(file), error);
  EXPECT_TRUE(exchange.has_value()) << error;
  return exchange ? std::move(*exchange) : RecordedExchange{};
}

bool is_recorded_request(const RecordedExchange& exchange, const RecordedRequest& request) {
  return request.method == exchange.method && request.target == exchange.target && request.body == exchange.body;
}

}  // namespace msp::testing
