// The JSON body of a recorded server answer in tests/data/manticore-answers:
// the text after the blank line that ends the answer's headers, read into a
// document whose root is that body.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "json/document.h"
#include "json/reader.h"

namespace msp::testing {

inline json::Document recorded_answer(const std::string& file) {
  std::ifstream in(std::string(MSP_TEST_DATA_DIR) + "/manticore-answers/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const std::size_t response = all.find("### RESPONSE:");
  std::size_t body = response == std::string::npos ? response : all.find("\r\n\r\n", response);
  std::size_t skip = 4;
  if (body == std::string::npos && response != std::string::npos) {
    body = all.find("\n\n", response);
    skip = 2;
  }
  EXPECT_NE(body, std::string::npos) << file;
  if (body == std::string::npos) return json::Document();
  auto parsed = json::parse(std::string_view(all).substr(body + skip));
  EXPECT_TRUE(parsed.has_value()) << file << ": " << (parsed ? "" : parsed.error().message);
  return parsed ? std::move(*parsed) : json::Document();
}

}  // namespace msp::testing
