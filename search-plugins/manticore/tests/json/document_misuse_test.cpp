// Misuse of documents is loud: a view into a destroyed document is reported by
// AddressSanitizer (the block pool steps aside under it), and debug builds stop
// at a builder given a Value of a document it neither keeps nor views.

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

#ifdef NDEBUG
constexpr bool kDebugChecks = false;
#else
constexpr bool kDebugChecks = true;
#endif

constexpr const char* kForeignValue = "a builder was given a Value of a document it neither keeps nor views";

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

// Every builder checks what it is given: set_root, array, object and
// sorted_object, for strings, arrays and objects of another document.
TEST(DocumentMisuse, BuilderGivenAValueOfAnotherDocumentStops) {
  if (!kDebugChecks) GTEST_SKIP() << "debug builds only";
  Document other;
  const Value text = other.string("made by another document");
  const Value list = other.array({1, 2});
  const Value object = other.object({{"a", 1}});
  EXPECT_DEATH(Document().set_root(text), kForeignValue);
  EXPECT_DEATH(Document().array({1, list}), kForeignValue);
  EXPECT_DEATH(Document().object({{"k", object}}), kForeignValue);
  const Member sorted[] = {{"a", 1}, {"b", text}};
  EXPECT_DEATH(Document().sorted_object(sorted), kForeignValue);
  // A long string is checked by the view it keeps in its document.
  const Value long_text = other.string(std::string(70'000, 'x'));
  EXPECT_DEATH(Document().array({long_text}), kForeignValue);
}

// What a document may be given: scalars, literals, its own values, those of a
// document it keeps (also after the keeping document moved) and of one it
// views, and views of views.
TEST(DocumentMisuse, BuilderTakesOwnKeptAndViewedValues) {
  Document doc;
  const Value own = doc.string("own");
  Document kept_source = *parse(R"({"kept":[1,2,3]})");
  const Value kept = doc.adopt(std::move(kept_source));
  const Document viewed = *parse(R"(["viewed"])");
  Document middle;
  middle.view(viewed);
  doc.view(middle);
  Document moved = std::move(doc);
  moved.set_root(moved.array({nullptr, true, 7, -7, 1.5, "literal", Value(""), own, kept, viewed.root().as_array()[0]}));
  EXPECT_EQ(moved.root().as_array().size(), 10u);
  EXPECT_EQ(moved.root().as_array()[9].as_string(), "viewed");
}

}  // namespace
}  // namespace msp::json
