#include "translate/answer/count_answer.h"

#include <utility>

#include "json/reader.h"
#include "translate/answer/answer_walk.h"

namespace msp::translate {

namespace {

// The longest count text, {"count":18446744073709551615}, and the end of the
// envelope after it, ,"error":""}.
constexpr std::size_t kCountAndTail = 30 + 12;

}  // namespace

std::optional<std::uint64_t> plain_count(std::string_view answer_text) {
  AnswerWalk walk;
  TextWalk text(walk, json::kNoMemoryBudget);
  text.feed(answer_text);
  text.finish();
  const AnswerFacts& facts = walk.facts();
  // The transport decides on an error text, and a document on the rest.
  if (text.state() != TextWalk::State::walked || facts.error_text || facts.ambiguous) return std::nullopt;
  return facts.total.value_or(0);
}

json::MallocText count_text(std::uint64_t n, std::size_t front_room) {
  json::MallocText out;
  out.reserve_front(front_room, kCountAndTail);
  {
    json::Writer w(out);
    w.begin_object();
    w.key("count");
    w.number(n);
    w.end_object();
  }
  return out;
}

}  // namespace msp::translate
