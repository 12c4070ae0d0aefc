// The public JSONTestSuite parsing cases: y_ must parse, n_ must fail with a
// positioned message, i_ may go either way but must not misbehave.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "kept_values.h"

namespace msp::json {
namespace {

namespace fs = std::filesystem;

// The content is held as raw bytes, since some samples are deliberately not valid UTF-8.
struct Sample {
  std::string name;
  std::string bytes;
};

// Picks the files of one verdict by the first two characters of their names, 'y' and '_' for
// example, and reads each one whole.
std::vector<Sample> samples(char prefix) {
  std::vector<Sample> out;
  const fs::path dir = fs::path(MSP_TEST_DATA_DIR) / "json-test-suite" / "test_parsing";
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != prefix || name[1] != '_') continue;
    // Binary mode keeps line ends and control bytes as they are in the file, which the verdict may
    // depend on.
    std::ifstream in(entry.path(), std::ios::binary);
    out.push_back({name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  // A directory is listed in no specified order; sorting makes runs and their failures repeatable.
  std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
  return out;
}

bool positioned(const std::string& message) {
  return message.find(" at line ") != std::string::npos && message.find(" column ") != std::string::npos;
}

TEST(JsonTestSuite, AcceptsEveryYesCase) {
  auto cases = samples('y');
  // A lower bound on the number of samples, without which a missing or emptied data folder would
  // let the loop pass with nothing tested.
  ASSERT_GE(cases.size(), 90u);
  for (const Sample& s : cases) {
    auto v = parse_kept(s.bytes);
    EXPECT_TRUE(v) << s.name << ": " << (v ? "" : v.error().message);
    Reader r(s.bytes);
    Status skipped = r.skip_value();
    // finish runs only if the skip succeeded, so `skipped` keeps the first failure.
    if (skipped) skipped = r.finish();
    EXPECT_TRUE(skipped) << s.name << " (skip_value)";
  }
}

TEST(JsonTestSuite, RefusesEveryNoCaseWithAPosition) {
  auto cases = samples('n');
  ASSERT_GE(cases.size(), 180u);
  for (const Sample& s : cases) {
    auto v = parse_kept(s.bytes);
    // Fatal, because the next line reads the error, which exists only if the parse failed.
    ASSERT_FALSE(v) << "accepted " << s.name;
    EXPECT_TRUE(positioned(v.error().message)) << s.name << ": " << v.error().message;
    // Skipping sees the same fault.
    Reader r(s.bytes);
    Status skipped = r.skip_value();
    if (skipped) skipped = r.finish();
    ASSERT_FALSE(skipped) << "skip accepted " << s.name;
    // Equal messages include line and column, so parsing and skipping must stop at the same place
    // for the same reason.
    EXPECT_EQ(skipped.error().message, v.error().message) << s.name;
  }
}

TEST(JsonTestSuite, DecidesEveryImplementationDefinedCase) {
  auto cases = samples('i');
  ASSERT_GE(cases.size(), 30u);
  // The cases this reader refuses, each for a rule of its own.
  const std::set<std::string> refused = {
      "i_number_huge_exp.json",                 // out of range
      "i_number_neg_int_huge_exp.json",         // out of range
      "i_number_pos_double_huge_exp.json",      // out of range
      "i_number_real_neg_overflow.json",        // out of range
      "i_number_real_pos_overflow.json",        // out of range
      "i_object_key_lone_2nd_surrogate.json",   // lone trailing surrogate
      "i_string_1st_surrogate_but_2nd_missing.json",
      "i_string_1st_valid_surrogate_2nd_invalid.json",
      "i_string_UTF-16LE_with_BOM.json",
      "i_string_UTF-8_invalid_sequence.json",
      "i_string_UTF8_surrogate_U+D800.json",
      "i_string_incomplete_surrogate_and_escape_valid.json",
      "i_string_incomplete_surrogate_pair.json",
      "i_string_incomplete_surrogates_escape_valid.json",
      "i_string_invalid_lonely_surrogate.json",
      "i_string_invalid_surrogate.json",
      "i_string_invalid_utf-8.json",
      "i_string_inverted_surrogates_U+1D11E.json",
      "i_string_iso_latin_1.json",
      "i_string_lone_second_surrogate.json",
      "i_string_lone_utf8_continuation_byte.json",
      "i_string_not_in_unicode_range.json",
      "i_string_overlong_sequence_2_bytes.json",
      "i_string_overlong_sequence_6_bytes.json",
      "i_string_overlong_sequence_6_bytes_null.json",
      "i_string_truncated-utf-8.json",
      "i_string_utf16BE_no_BOM.json",
      "i_string_utf16LE_no_BOM.json",
      "i_structure_500_nested_arrays.json",     // deeper than 127 levels
      "i_structure_UTF-8_BOM_empty_object.json",
  };
  // Counts the listed names that were met. File names in one folder are unique, so the final
  // comparison fails exactly when a name in the list has no file.
  std::size_t listed = 0;
  for (const Sample& s : cases) {
    auto v = parse_kept(s.bytes);
    if (refused.count(s.name) != 0) {
      ++listed;
      ASSERT_FALSE(v) << "accepted " << s.name;
      EXPECT_TRUE(positioned(v.error().message)) << s.name << ": " << v.error().message;
    } else {
      // A sample that is not listed must be accepted, so a refusal has to be entered in the list
      // above before it passes.
      EXPECT_TRUE(v) << s.name << ": " << (v ? "" : v.error().message);
    }
  }
  EXPECT_EQ(listed, refused.size()) << "a listed case is missing from the suite";
}

TEST(JsonTestSuite, YesCasesRoundTripThroughTheWriter) {
  for (const Sample& s : samples('y')) {
    auto first = parse_kept(s.bytes);
    ASSERT_TRUE(first) << s.name;
    // The written text, not the sample, is the base for comparison, since a sample may hold spaces
    // or escapes that the writer spells differently.
    const std::string text = to_string(*first);
    auto second = parse_kept(text);
    ASSERT_TRUE(second) << s.name << " wrote " << text << ": " << second.error().message;
    // Both values can still be read here because parse_kept keeps each document until the program
    // ends.
    EXPECT_EQ(*second, *first) << s.name;
    // Writing the value read back must give the same text again, so one pass through the writer
    // already reaches its final form.
    EXPECT_EQ(to_string(*second), text) << s.name;
  }
}

}  // namespace
}  // namespace msp::json
