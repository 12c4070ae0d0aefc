// Fuzz target: the mapping of search answers to results, fed arbitrary answers.
//
// Input: a query text, a line feed, then the answer text (without a line feed
// the whole input is the answer and the query takes its defaults). A query that
// does not decode also takes the defaults; an answer that does not parse is
// skipped, since only parsed answers reach the mapping. Every mapper must
// return its fixed shape, and every result must write as JSON that reads back.
// The readers straight from the text (streamed hits, the count) must give the
// very bytes the document path gives wherever they take an answer, and take
// none that does not parse. Read in small pieces, with every byte let go as
// soon as it is read, the streamed hits must give the document's result, its
// document, the text itself when nothing was let go, or the reader's own
// failure. And at the memory budget's edge (the least budget the document's
// reading fits in, one byte less, a little more), with nothing let go or
// with bytes let go, each outcome of the text's reading must agree with the
// document's reading at the same budget, a failure with the same message and
// position.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "check.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/writer.h"
#include "request/decode.h"
#include "translate/answer/count_answer.h"
#include "translate/answer/results.h"
#include "translate/answer/streamed_hits.h"

using msp::translate::StreamedHits;

namespace {

using msp::fuzz::check;
using msp::json::Document;
using msp::json::Value;
using msp::translate::NextCursor;

msp::request::Query decode_query(std::string_view text) {
  std::string request = R"({"operation":"aggregate","dataset":"d","query":)";
  request.append(text).push_back('}');
  auto decoded = msp::request::decode_request(request);
  if (!decoded || !decoded->query) return {};
  msp::request::Query query = std::move(*decoded->query);
  // Its condition values live in the request's document, gone with it; the
  // mapping reads no filter.
  query.filter.reset();
  return query;
}

// Writes the result and reads it back: it must be well-formed JSON.
void check_writes(const Value& result, std::string_view what) {
  const std::string text = msp::json::to_string(result);
  check(msp::json::parse(text).has_value(), "a result writes as JSON", std::string(what) + ": " + text);
}

bool has_keys(const Value& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object() || value.as_object().size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (value.find(key) == nullptr) return false;
  }
  return true;
}

void check_document(const Value& document, std::string_view text) {
  check(has_keys(document, {"id", "score", "source"}), "a document has id, score, source", text);
  check(document.find("id")->is_string() && document.find("score")->is_double(), "id text, score double", text);
}

bool is_decimal(std::string_view s) {
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void check_hits(const Value& result, const msp::request::Query& query, NextCursor kind, const Value& answer,
                std::string_view text) {
  check(has_keys(result, {"documents", "hits", "next_cursor", "total"}), "hits result keys", text);
  const Value& documents = *result.find("documents");
  check(documents.is_array() && documents == *result.find("hits"), "documents and hits are one array", text);
  for (const Value& document : documents.as_array()) check_document(document, text);
  check(result.find("total")->is_unsigned(), "total is an unsigned integer", text);
  const Value& cursor = *result.find("next_cursor");
  if (kind == NextCursor::none || !cursor.is_string()) {
    check(cursor.is_null(), "next_cursor is null unless a scan page is full", text);
    return;
  }
  if (kind == NextCursor::offset) {
    check(is_decimal(cursor.as_string()), "next_cursor is a decimal number", text);
  } else {
    const Value* token = answer.find("scroll");
    check(token != nullptr && token->is_string() && token->as_string() == cursor.as_string(),
          "next_cursor is the answer's scroll token", text);
  }
  check(!documents.as_array().empty() && documents.as_array().size() == query.limit, "only full pages go on", text);
}

// The outcome of reading `text` in pieces of `piece` bytes under `budget`,
// bytes let go in runs of `release_after`; `whole_result` is what the
// document's mapping writes, when the document was read under that budget.
void check_pieces(std::string_view text, const msp::request::Query& query, NextCursor kind, std::size_t budget,
                  std::size_t piece, std::size_t release_after, const msp::Result<Document>& document) {
  StreamedHits streamed(query, kind, budget, 0, 0, release_after);
  for (std::size_t at = 0; at < text.size(); at += piece) streamed.feed(text.substr(at, piece));
  switch (streamed.finish()) {
    case StreamedHits::Outcome::result:
      check(document.has_value(), "a result only of a text the document's reading takes", text);
      if (document) {
        check(streamed.take_result().view() == msp::translate::map_hits_result(document->root(), query, kind).view(),
              "the result read in pieces is the document's", text);
      }
      break;
    case StreamedHits::Outcome::text:
      check(streamed.take_text() == text, "a text handed on is the whole text", text);
      break;
    case StreamedHits::Outcome::document: {
      check(document.has_value(), "a rebuilt document only of a text the document's reading takes", text);
      const Document rebuilt = streamed.take_document();
      if (document) {
        check(msp::json::to_string(rebuilt.root()) == msp::json::to_string(document->root()),
              "the rebuilt document is the text's", text);
      }
      break;
    }
    case StreamedHits::Outcome::failure:
      check(!document && streamed.failure().message == document.error().message,
            "a failure of the text read in pieces is the reader's own", text);
      break;
  }
}

// The least budget the document's reading of the text fits in.
std::size_t least_budget(std::string_view text) {
  std::size_t low = 0;
  std::size_t high = 64 * text.size() + 65536;
  if (!msp::json::parse_owned(std::string(text), high)) return high;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (msp::json::parse_owned(std::string(text), mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const msp::request::Query query =
      split == std::string_view::npos ? msp::request::Query{} : decode_query(input.substr(0, split));
  const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);
  const msp::Result<Document> answer = msp::json::parse(text);
  for (const NextCursor kind : {NextCursor::none, NextCursor::offset, NextCursor::scroll}) {
    check_pieces(text, query, kind, std::size_t{1} << 40, 1 + size % 7, 1, answer);
  }
  if (answer) {
    const std::size_t least = least_budget(text);
    for (const std::size_t budget : {least == 0 ? 0 : least - 1, least, least + 1, least + 64, 2 * least}) {
      const msp::Result<Document> at_budget = msp::json::parse_owned(std::string(text), budget);
      // Nothing let go: the whole text is there for the document to decide on.
      check_pieces(text, query, NextCursor::offset, budget, 1 + size % 5, static_cast<std::size_t>(-1), at_budget);
      // Bytes let go as soon as they are read, or in runs: the text read in
      // pieces spends as the document's reading does, failing where it fails.
      for (const std::size_t release_after : {std::size_t{1}, 1 + text.size() / 2}) {
        check_pieces(text, query, NextCursor::offset, budget, 1 + size % 5, release_after, at_budget);
      }
    }
  }
  // A budget no answer of this size reaches: the streamed reading decides on the text alone.
  constexpr std::size_t kAmpleBudget = std::size_t{1} << 40;
  constexpr NextCursor kKinds[] = {NextCursor::none, NextCursor::offset, NextCursor::scroll};
  std::string streamed_body[3] = {std::string(text), std::string(text), std::string(text)};
  const std::optional<msp::json::MallocText> streamed[3] = {
      msp::translate::stream_hits_result(streamed_body[0], query, kKinds[0], kAmpleBudget),
      msp::translate::stream_hits_result(streamed_body[1], query, kKinds[1], kAmpleBudget),
      msp::translate::stream_hits_result(streamed_body[2], query, kKinds[2], kAmpleBudget)};
  const std::optional<std::uint64_t> plain = msp::translate::plain_count(text);
  if (!answer) {
    check(!streamed[0] && !streamed[1] && !streamed[2], "streamed hits take only answers that parse", text);
    check(!plain, "the count from the text takes only answers that parse", text);
    return 0;
  }

  const std::string text_of_get(msp::translate::map_get_result(answer->root()).view());
  const msp::Result<Document> parsed_get = msp::json::parse(text_of_get);
  check(parsed_get.has_value() && msp::json::to_string(parsed_get->root()) == text_of_get,
        "the get result is compact JSON with sorted keys", text);
  if (!parsed_get) return 0;
  const Value& got = parsed_get->root();
  if (!got.is_null()) check_document(got, text);

  for (std::size_t k = 0; k < 3; ++k) {
    const NextCursor kind = kKinds[k];
    const std::string text_of_hits(msp::translate::map_hits_result(answer->root(), query, kind).view());
    if (const auto& taken = streamed[k]) {
      check(taken->view() == text_of_hits, "streamed hits are the document's result byte for byte", text);
    }
    if (kind == NextCursor::scroll && msp::translate::full_page_without_token(answer->root(), query)) {
      check(!streamed[k], "a full scroll page without a token is left to the document", text);
    }
    const msp::Result<Document> parsed = msp::json::parse(text_of_hits);
    check(parsed.has_value(), "the hits result is well-formed JSON", text);
    if (!parsed) continue;
    const Value& hits = parsed->root();
    // Written by hand, yet exactly as the writer would write its value.
    check(msp::json::to_string(hits) == text_of_hits, "the hits result is compact with sorted keys", text);
    check_hits(hits, query, kind, answer->root(), text);
    check_writes(hits, "hits");
  }

  // The count and aggregate mappings take their answer over: each gets a
  // reading of its own (the text read once already, so it reads again).
  const std::string count_text(msp::translate::map_count_result(answer->root()).view());
  const msp::Result<Document> counted = msp::json::parse(count_text);
  check(counted.has_value(), "the count result is well-formed JSON", text);
  if (!counted) return 0;
  const Value& count = counted->root();
  check(has_keys(count, {"count"}) && count.find("count")->is_unsigned(), "count result", text);
  if (plain) {
    check(msp::translate::count_text(*plain).view() == count_text,
          "the count from the text is the document's byte for byte", text);
  }

  const Document aggregated = msp::translate::map_aggregate_result(*msp::json::parse(text), query);
  const Value& aggregate = aggregated.root();
  check(has_keys(aggregate, {"aggregations", "rows"}), "aggregate result keys", text);
  const Value& rows = *aggregate.find("rows");
  check(rows.is_array(), "rows is an array", text);
  for (const Value& row : rows.as_array()) check(row.is_object(), "every row is an object", text);
  if (query.group_by.empty()) {
    check(rows.as_array().size() == 1, "without grouping there is exactly one row", text);
  } else {
    check(rows.as_array().size() <= query.limit, "grouped rows are at most limit", text);
  }
  check_writes(aggregate, "aggregate");
  return 0;
}
