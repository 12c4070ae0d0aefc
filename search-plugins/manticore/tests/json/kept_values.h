// Values for the json tests, kept alive until the test program ends: one
// document per program holds what the builders make, and parsed documents
// are kept beside it. Not thread-safe; the json tests build on one thread.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string_view>

#include "json/document.h"
#include "json/reader.h"
#include "json/value.h"

namespace msp::json {

inline std::deque<Document>& kept_documents() {
  static std::deque<Document> documents(1);
  return documents;
}

// The root of a kept document.
inline Value keep(Document doc) {
  kept_documents().push_back(std::move(doc));
  return kept_documents().back().root();
}

// parse, with the document kept: the root, or the reader's failure.
inline Result<Value> parse_kept(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return propagate(doc);
  return keep(std::move(*doc));
}

inline Value must_parse(std::string_view text) {
  auto doc = parse(text);
  EXPECT_TRUE(doc.has_value()) << text << ": " << (doc ? "" : doc.error().message);
  return doc ? keep(std::move(*doc)) : Value();
}

inline Value str(std::string_view s) { return kept_documents().front().string(s); }
inline Value arr(std::initializer_list<Value> items) { return kept_documents().front().array(items); }
inline Value obj(std::initializer_list<Member> members) { return kept_documents().front().object(members); }

}  // namespace msp::json
