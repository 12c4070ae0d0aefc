// Misuse of documents is loud: a view into a destroyed document is reported by
// AddressSanitizer (the block pool steps aside under it).

#include <gtest/gtest.h>

#include <string>

#include "json/document.h"
#include "json/reader.h"

namespace msp::json {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// An answer as large as the ones whose blocks a pool would hand on.
std::string numbers(int value) {
  std::string text = "[";
  for (int i = 0; i < 20'000; ++i) text += std::to_string(value) + ",";
  text += std::to_string(value) + "]";
  return text;
}

TEST(DocumentMisuse, ViewIntoADestroyedDocumentIsReported) {
  if (!kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer builds only";
  auto read_after_destruction = [] {
    Value kept;
    {
      auto a = parse(numbers(19999));
      kept = a->root();
    }
    auto b = parse(numbers(77777));
    return kept.as_array()[10'000].as_unsigned();
  };
  EXPECT_DEATH(read_after_destruction(), "heap-use-after-free");
}

}  // namespace
}  // namespace msp::json
